// The real program on real Wayland compositors, seen from the compositor: the window comes
// back on every launch, wherever it is, and belongs to its desktop entry.
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "program_harness.h"
#include "tray_item.h"
#include "wayland_session.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds every wait on the program's first start, including the first show and the page's first
// load.
constexpr auto kStart = 60s;  // a cold web engine start on a busy machine
// Pumping events this long before the first window check means any minimize the program was still
// waiting for has happened by the time wait_window looks.
constexpr auto kSettle = 2s;  // longer than the program's wait for a minimize request

// One row of the parameter table; `name` becomes the test's name through the instantiations' name
// lambda.
struct Scenario {
  const char* name;
  Compositor compositor;
  bool tray;
  Plugin plugin;
};

// googletest finds this overload by argument-dependent lookup, so failure messages print the
// scenario's name and not its raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// A window that exists (not hidden), is on screen and has the focus; minimized is checked as well
// because GNOME can report a focused window as minimized.
bool shown_focused(const std::optional<WindowState>& w) {
  return w && w->visible && w->focused && !w->minimized;
}

// What the machine lacks to run a compositor at all; empty when it has everything.
std::string missing_tools(Compositor compositor) {
  // Each missing tool is appended with a leading space, so the text reads on directly after
  // "lacks", e.g. " foot root (…)".
  std::string missing;
  QStringList tools = {"runuser", "dbus-daemon", "gdbus", "foot"};
  tools += compositor == Compositor::Sway ? QStringList{"sway", "swaymsg", "waybar"}
                                          : QStringList{"gnome-shell"};
  for (const QString& tool : tools) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) missing += ' ' + tool.toStdString();
  }
  // Non-root fails because runuser is needed to switch to kSessionAccount.
  if (::geteuid() != 0) missing += " root (to run the session as another account)";
  return missing;
}

class WaylandDesktop : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    // Skips before any Session is built, so nothing is started on a machine that cannot run the
    // compositor.
    if (const auto missing = missing_tools(s.compositor); !missing.empty()) {
      // Loud: a skipped compositor must not pass unnoticed, in CI least of all.
      std::fprintf(stderr, "\n*** WAYLAND DESKTOP TEST SKIPPED: this machine lacks%s ***\n\n",
                   missing.c_str());
      GTEST_SKIP() << "no compositor here, lacking" << missing;
    }
    // A fresh session per test; an ASSERT failure here keeps the test body from running.
    session_ = std::make_unique<Session>(s.compositor, s.tray);
    ASSERT_TRUE(session_->ok()) << session_->error();
  }
  void TearDown() override {
    // The compositor's window list and the program's output are printed only on failure, while
    // both still exist.
    if (session_ && HasFailure()) {
      std::fprintf(stderr, "windows: %s\n", session_->window_list().c_str());
      if (program_) std::fprintf(stderr, "program: %s\n", program_->output().c_str());
    }
    // The program is dropped first, killing it and its children while its compositor and bus are
    // still up; only then is the session stopped.
    program_.reset();
    session_.reset();
  }

  Session& session() { return *session_; }
  const Scenario& scenario() const { return GetParam(); }
  bool gnome() const { return scenario().compositor == Compositor::Gnome; }

  // Returns once the program has logged its GUI start with the matching minimized flag; EXPECT,
  // not ASSERT, so the process is still returned and the failure carries its output.
  std::unique_ptr<SessionProcess> start_program(const QStringList& args,
                                                const std::map<std::string, std::string>& env) {
    auto p = session().start_kestrow(scenario().plugin, args, env);
    EXPECT_TRUE(wait_log_line(session().home(),
                              args.contains("--minimized") ? "start mode=gui minimized=true"
                                                           : "start mode=gui minimized=false",
                              kStart))
        << p->output();
    return p;
  }

  // A launch from a terminal: no token. The second process hands over and ends with 0.
  void relaunch() {
    // A second instance without a token must hand over to the running one and end with 0 within 30
    // s; the first keeps running.
    auto second = session().start_kestrow(scenario().plugin);
    EXPECT_EQ(second->wait_exit(30s), 0) << second->output();
  }
  // A launch from the desktop's own launcher where it has one (its token comes along).
  void relaunch_from_menu() {
    // Sway has no launcher with a token, so it falls back to the terminal launch.
    if (gnome()) {
      ASSERT_TRUE(session().launch_from_menu());
    } else {
      relaunch();
    }
  }

  std::vector<std::string> log() { return log_lines(session().home()); }
  // Counts log lines equal to the whole text, so a message repeated on every hide would show up as
  // more than 1.
  long count(const std::string& line) {
    const auto lines = log();
    return std::count(lines.begin(), lines.end(), line);
  }

  std::unique_ptr<Session> session_;
  std::unique_ptr<SessionProcess> program_;
};

// The item the program registered with the session's watcher.
std::optional<TrayItem> status_notifier_item(Session& session) {
  return registered_item([&session](const QStringList& args) { return session.gdbus(args); });
}

TEST_P(WaylandDesktop, EveryLaunchBringsTheWindowForward) {
  const Scenario& s = scenario();
  // The only scenario in which the program logs that no tray is available.
  const bool sway_without_tray = !gnome() && !s.tray;
  // The tray's menu is checked in Chinese, the rest runs in English.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int debug_port = probe.serverPort();
  probe.close();
  // Chinese only where there is a tray, so the tray's menu labels can be checked against their
  // Chinese texts.
  program_ = start_program({"--minimized"},
                           {{"LANG", s.tray ? "zh_CN.UTF-8" : "en_US.UTF-8"},
                            {"QTWEBENGINE_REMOTE_DEBUGGING", std::to_string(debug_port)}});

  {
    SCOPED_TRACE("--minimized start");
    pump_events(kSettle);
    // Without a tray GNOME keeps the window minimized in its list; everywhere else the window is
    // gone until the tray or a launch brings it.
    if (gnome() && !s.tray) {
      EXPECT_TRUE(session().wait_window([](const auto& w) { return w && w->minimized; }))
          << "without a tray it waits minimized, in the window list";
    } else {
      EXPECT_TRUE(session().wait_window([](const auto& w) { return !w.has_value(); }))
          << "hidden: the tray, or the next launch, brings it";
    }
    // Sway without a tray logs the notice already at the minimized start.
    if (sway_without_tray) {
      EXPECT_EQ(count("tray unavailable: the window hides and a new launch shows it"), 1);
    }
  }
  {
    SCOPED_TRACE("relaunch while hidden or minimized, its app id");
    // From hidden or minimized, a plain relaunch must show the window with focus; kStart is used
    // because this is the first real show.
    relaunch();
    EXPECT_TRUE(session().wait_window(shown_focused, kStart));
    const auto w = session().window();
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->app_id, "app.kestrow.Kestrow");
    // The matched desktop entry is reported only by GNOME's extension.
    if (gnome()) {
      EXPECT_EQ(w->app, "app.kestrow.Kestrow.desktop") << "matched to its entry";
    }
    // The debugging port chosen above reaches the page; a non-empty version element means the page
    // has loaded and run.
    Page page;
    ASSERT_TRUE(page.connect(debug_port, kStart)) << "the page loads at the first show";
    EXPECT_TRUE(page.wait_true("document.getElementById('version').textContent !== ''"));
  }
  {
    SCOPED_TRACE("close");
    // Closing must not end the program: it only hides or minimizes, checked by running().
    ASSERT_TRUE(session().close_window());
    if (gnome() && !s.tray) {
      EXPECT_TRUE(session().wait_window([](const auto& w) { return w && w->minimized; }))
          << "minimized, so that it stays reachable";
    } else {
      EXPECT_TRUE(session().wait_window([](const auto& w) { return !w.has_value(); })) << "hidden";
    }
    EXPECT_TRUE(program_->running());
    relaunch_from_menu();
    EXPECT_TRUE(session().wait_window(shown_focused));
  }
  {
    SCOPED_TRACE("covered by another window");
    // A shell of its own: the account has none.
    auto foot = session().start({"foot", "sleep", "600"}, Plugin::Wayland);
    // focus_app is retried inside the poll because foot's window may not be mapped yet on the
    // first tries; success means kestrow lost the focus.
    ASSERT_TRUE(wait_for(
        [&] {
          session().focus_app("foot");
          const auto w = session().window();
          return w && !w->focused;
        },
        20s))
        << "foot takes the focus";
    // The launcher's relaunch must raise kestrow above foot and take the focus back.
    relaunch_from_menu();
    EXPECT_TRUE(session().wait_window(shown_focused)) << "raised above foot, with the focus";
    // Foot is focused again so the token-less relaunch below starts from a covered window too.
    ASSERT_TRUE(
        wait_for([&] { return session().focus_app("foot") && !session().window()->focused; }, 10s));
    relaunch();
    EXPECT_TRUE(session().wait_window(shown_focused)) << "also without a token";
  }
  // Only GNOME can minimize: sway has no minimized state.
  if (gnome()) {
    SCOPED_TRACE("minimized by the user");
    ASSERT_TRUE(session().minimize_window());
    ASSERT_TRUE(session().wait_window([](const auto& w) { return w && w->minimized; }));
    relaunch();
    EXPECT_TRUE(session().wait_window(shown_focused));
    ASSERT_TRUE(session().minimize_window());
    ASSERT_TRUE(session().wait_window([](const auto& w) { return w && w->minimized; }));
    relaunch_from_menu();
    EXPECT_TRUE(session().wait_window(shown_focused)) << "with the launcher's token";
  }
  // Still exactly 1 after every hide above: the notice is written only once per run.
  if (sway_without_tray) {
    EXPECT_EQ(count("tray unavailable: the window hides and a new launch shows it"), 1)
        << "said once";
  }
  if (s.tray) {
    SCOPED_TRACE("the tray's menu in Chinese, and its Quit");
    std::optional<TrayItem> item;
    // Polled because the item may register with the watcher after the window checks; the lambda
    // stores the found item in `item`.
    ASSERT_TRUE(
        wait_for([&] { return (item = status_notifier_item(session())).has_value(); }, 15s));
    ASSERT_FALSE(item->menu().isEmpty())
        << item->service.toStdString() << ' ' << item->path.toStdString();
    const auto items = item->menu_items();
    EXPECT_EQ(item->menu_labels(), QStringList({"打开主窗口", "退出"}));
    // Quit is chosen by its label, not by position.
    for (const auto& [label, id] : items) {
      if (label == "退出") item->choose(id);
    }
    EXPECT_EQ(program_->wait_exit(15s), 0) << "Quit ends with 0";
  }
}

// Six scenarios: both compositors, with and without a tray, and the no-tray cases under both
// plugins.
INSTANTIATE_TEST_SUITE_P(
    Desktops, WaylandDesktop,
    ::testing::Values(Scenario{"SwayNoTrayWayland", Compositor::Sway, false, Plugin::Wayland},
                      Scenario{"SwayNoTrayXWayland", Compositor::Sway, false, Plugin::XWayland},
                      Scenario{"SwayWaybarWayland", Compositor::Sway, true, Plugin::Wayland},
                      Scenario{"GnomeNoTrayWayland", Compositor::Gnome, false, Plugin::Wayland},
                      Scenario{"GnomeNoTrayXWayland", Compositor::Gnome, false, Plugin::XWayland},
                      Scenario{"GnomeAppIndicatorWayland", Compositor::Gnome, true,
                               Plugin::Wayland}),
    [](const auto& info) { return std::string(info.param.name); });

// At sign-in the panel often comes up seconds after the programs: its tray must still get the
// icon, on native Wayland where there is no XEmbed to fall back on.
class WaylandLateTray : public ::testing::TestWithParam<Scenario> {};

TEST_P(WaylandLateTray, TrayStartedAfterTheProgramGetsTheIcon) {
  const Scenario& s = GetParam();
  if (const auto missing = missing_tools(s.compositor); !missing.empty()) {
    std::fprintf(stderr, "\n*** WAYLAND DESKTOP TEST SKIPPED: this machine lacks%s ***\n\n",
                 missing.c_str());
    GTEST_SKIP() << "no compositor here, lacking" << missing;
  }
  // Made without a tray so the program starts with no watcher to register with.
  Session session(s.compositor, /*tray=*/false);
  ASSERT_TRUE(session.ok()) << session.error();
  auto program = session.start_kestrow(s.plugin, {"--minimized"}, {{"LANG", "zh_CN.UTF-8"}});
  ASSERT_TRUE(wait_log_line(session.home(), "start mode=gui minimized=true", kStart))
      << program->output();
  // Gives the program time to settle with no tray before the tray appears, as at a sign-in with a
  // slow panel.
  pump_events(5s);
  ASSERT_TRUE(session.start_tray()) << session.error();

  std::optional<TrayItem> item;
  ASSERT_TRUE(wait_for([&] { return (item = status_notifier_item(session)).has_value(); }, 15s))
      << "the item registers with the watcher that came later";
  // Unlike shown_focused this does not need the focus, since Activate comes from the tray.
  const auto shown = [](const auto& w) { return w && w->visible && !w->minimized; };
  // Activate toggles: the first shows the window, the second hides it again.
  item->activate();
  EXPECT_TRUE(session.wait_window(shown, kStart)) << "Activate shows the window";
  item->activate();
  EXPECT_TRUE(session.wait_window([](const auto& w) { return !w.has_value(); }))
      << "and hides it again";

  const auto items = item->menu_items();
  ASSERT_EQ(item->menu_labels(), QStringList({"打开主窗口", "退出"}));
  // Indexing by position relies on the label order asserted just above, which stops the test if it
  // differs.
  item->choose(items[0].second);
  EXPECT_TRUE(session.wait_window(shown)) << "Open shows the window";
  item->choose(items[1].second);
  EXPECT_EQ(program->wait_exit(15s), 0) << "Quit ends with 0";
}

// Only tray scenarios on the native Wayland plugin, where there is no XEmbed fallback.
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandLateTray,
                         ::testing::Values(Scenario{"SwayWaybarWayland", Compositor::Sway, true,
                                                    Plugin::Wayland},
                                           Scenario{"GnomeAppIndicatorWayland", Compositor::Gnome,
                                                    true, Plugin::Wayland}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrow::testing

int main(int argc, char** argv) {
  // The application object must exist before the tests create QProcess and QTcpServer objects.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
