// The real program under Xvfb: real window, real page, real bridge, real tray.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cpu_time_posix.h"
#include "program_harness.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStart = 60s;  // a cold web engine start on a busy machine

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Screen::get().ok()) << "no Xvfb display with a tray";
    Screen::get().make_current();
    // mkdtemp replaces the six trailing X characters in place and creates the directory, returning
    // null on failure; writing through data() is allowed because the string owns a modifiable
    // buffer.
    std::string tmpl = (fs::temp_directory_path() / "kestrow-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // root_ is set only once the directory exists, so every path the fixture hands out lies inside
    // a directory made for this test alone.
    root_ = tmpl;
    // Only home is made here; other directories under the root, such as config, are made by the
    // tests that need them.
    fs::create_directories(home());
  }
  // program_ is released before the tree it was launched in is removed, and the error_code
  // overload of remove_all makes a failed removal silent instead of throwing out of TearDown.
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The program's home for the test; log_lines and wait_log_line read the program's log from here.
  fs::path home() const { return root_ / "home"; }
  // The entry a first start writes, which the autostart test opens to check its Exec line.
  fs::path autostart_entry() const {
    return root_ / "config" / "autostart" / "app.kestrow.Kestrow.desktop";
  }

  // Starts the program and waits for its start-up procedure to have run.
  Program& launch(std::map<std::string, std::optional<std::string>> env = {},
                  bool minimized = false, const Screen* screen = nullptr) {
    // The new Program is built before the assignment destroys any earlier one held in program_.
    program_ = std::make_unique<Program>(
        Launch{.root = root_, .env = std::move(env), .minimized = minimized, .screen = screen});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void and this one returns a reference.
    EXPECT_TRUE(program_->started());
    // A minimized start loads no page, so the start-up log line, not the page, tells that start-up
    // has run; the expected text ends in true or false after the flag.
    EXPECT_TRUE(wait_log_line(
        home(), std::string("start mode=gui minimized=") + (minimized ? "true" : "false"), kStart))
        << program_->output();
    // Returned even when the checks above failed, so the calling test still gets a Program to act
    // on.
    return *program_;
  }
  // Starts the program and connects to its page once the first status is rendered.
  Program& start(std::map<std::string, std::optional<std::string>> env = {},
                 bool minimized = false) {
    // The same launch as above, without a screen argument; the new Program is again built before
    // the old one is destroyed.
    program_ = std::make_unique<Program>(
        Launch{.root = root_, .env = std::move(env), .minimized = minimized});
    EXPECT_TRUE(program_->started());
    // A fresh connection each time, so a page from an earlier program is never used again.
    page_ = std::make_unique<Page>();
    // Connects through the program's remote-debugging port, with the cold-start allowance, since
    // the engine must come up before the port answers.
    EXPECT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
    // A non-empty version text is taken as the sign that the first status has been rendered, so
    // the texts the tests read are no longer the page's blanks.
    EXPECT_TRUE(page_->wait_true("document.getElementById('version').textContent !== ''"))
        << program_->output();
    return *program_;
  }
  // Dereferences page_, so it is only valid after start() or after a test has made page_ itself.
  Page& page() { return *page_; }
  // The element id goes into the script through %1; the script's value is read as a bool.
  bool disabled(const char* id) {
    return page().eval(QString("document.getElementById('%1').disabled").arg(id)).toBool();
  }
  // Records every text the error box shows from now on: an action's error can be hidden again
  // by the status read that follows it within milliseconds.
  void watch_errors() {
    // The observer watches attributes, children and text, so it fires both when the box is
    // unhidden and when its text changes, and records the text only while the box is visible;
    // calling this again starts window.__seen over as an empty list.
    page().eval(R"JS(
      window.__seen = [];
      new MutationObserver(() => {
        const box = document.getElementById('errorBox');
        if (!box.hidden) window.__seen.push(box.textContent);
      }).observe(document.getElementById('errorBox'),
                 { attributes: true, childList: true, characterData: true, subtree: true });
    )JS");
  }
  // Reads back the texts window.__seen collected, oldest first, so front() is the first error
  // shown after watch_errors.
  QStringList seen_errors() {
    QStringList out;
    for (const auto& v : page().eval("window.__seen").toArray()) out << v.toString();
    return out;
  }
  // Screenshots go under KESTROW_ARTEFACTS with the given file name.
  void shoot(const char* name) { screenshot(fs::path(KESTROW_ARTEFACTS) / name); }

  // The test's own temporary directory, holding home, config and whatever else a test makes under
  // it.
  fs::path root_;
  // The program the fixture owns; launch and start replace it, and tests reset it to end an
  // instance before starting the next.
  std::unique_ptr<Program> program_;
  // The page connection, made by start() or by a test after the window has first been shown.
  std::unique_ptr<Page> page_;
};

// A fresh home in an English locale: the unpaired page, then a pairing started and cancelled by
// unbind, each logged once.
TEST_F(Desktop, FreshStatusPairingAndUnbindInEnglish) {
  // A regional English locale still gives the page the plain language code en.
  start({{"LANG", "en_GB.UTF-8"}});
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "en");
  EXPECT_EQ(page().text("version"), "Version 0.2.0");
  EXPECT_EQ(page().text("pairBadge"), "Not paired");
  EXPECT_EQ(page().text("pairingState"), "This computer is not paired yet.");
  EXPECT_EQ(page().text("sessionState"), "No active session.");
  EXPECT_EQ(page().text("updateState"), "Not checked yet.");
  EXPECT_EQ(page().text("btnBegin"), "Start pairing");
  EXPECT_TRUE(page().eval("document.getElementById('pendingBox').hidden").toBool());
  EXPECT_FALSE(disabled("btnBegin"));
  EXPECT_TRUE(disabled("btnUnbind"));
  EXPECT_TRUE(disabled("btnEndSession"));
  // Waited for rather than read: the first start in a fresh home registers autostart, and the box
  // turns checked only once that state arrives.
  EXPECT_TRUE(page().wait_true("document.getElementById('chkAutostart').checked"));
  shoot("window-en.png");
  // The one line left is the engine's answer to the remote debugging this harness turns on.
  const QString said = QString::fromStdString(program_->output())
                           .remove(QRegularExpression("\\s*DevTools listening on \\S+\\s*"));
  // With the DevTools line removed, anything left in the output fails this check and is shown by
  // it.
  EXPECT_EQ(said.toStdString(), "") << "a normal start says nothing on standard error";

  // The click goes through the page's own button, so the bridge carries the action exactly as a
  // user's click would.
  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('pendingBox').hidden"));
  // The pending code must be exactly six digits, anchored at both ends.
  EXPECT_TRUE(page().text("pendingCode").contains(QRegularExpression("^[0-9]{6}$")))
      << page().text("pendingCode").toStdString();
  // While a pairing is pending, starting another is disabled and unbind is the way out.
  EXPECT_TRUE(disabled("btnBegin"));
  EXPECT_FALSE(disabled("btnUnbind"));

  // Unbind also cancels a pending pairing: the pending box hides and the buttons return to their
  // unpaired states.
  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("document.getElementById('pendingBox').hidden"));
  EXPECT_FALSE(disabled("btnBegin"));
  EXPECT_TRUE(disabled("btnUnbind"));
  EXPECT_TRUE(page().eval("document.getElementById('errorBox').hidden").toBool());

  // Each count of exactly 1 shows that one click led to one action, not to a repeat.
  const auto lines = log_lines(home());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action pairing_begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action unbind"), 1);
}

// A Taiwanese Chinese locale still selects the page's one Chinese text set.
TEST_F(Desktop, ChineseForAnyChineseLanguage) {
  start({{"LANG", "zh_TW.UTF-8"}});
  // The document's language is zh-CN while the engine's navigator.language below keeps the
  // locale's region.
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "zh-CN");
  EXPECT_EQ(page().eval("navigator.language").toString(), "zh-TW");
  EXPECT_EQ(page().text("pairingState"), "这台电脑还没有配对。");
  EXPECT_EQ(page().text("pairBadge"), "未配对");
  EXPECT_EQ(page().text("btnBegin"), "发起配对");
  EXPECT_EQ(page().text("version"), "版本 0.2.0");
  // The close hint is found by its data-i18n attribute rather than by an id.
  EXPECT_EQ(page().eval("document.querySelector('[data-i18n=closeHint]').textContent").toString(),
            "关掉窗口不会退出，Kestrow 会继续在系统托盘里运行。");
  // Unlike the English test this wait is not checked; it only lets the box settle before the
  // screenshot.
  page().wait_true("document.getElementById('chkAutostart').checked");
  shoot("window-zh.png");
}

// No LANG is passed here, and the page falls back to English.
TEST_F(Desktop, EnglishWithoutAnyLanguageAndUnknownVerdictShownAsIs) {
  start();
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "en");
  EXPECT_EQ(page().text("pairingState"), "This computer is not paired yet.");
  // The page's own renderer, given a verdict code it does not know.
  page().eval(R"JS(render({version: "0.2.0", paired: false, link_id: null, pending_code: null,
                           pending_expires_at: null, session_active: false,
                           update_verdict: "beta"}))JS");
  // An unknown verdict appears verbatim instead of being dropped or replaced.
  EXPECT_EQ(page().text("updateState"), "beta");
}

// A directory named like the credential file makes the store's removal on unbind fail with a
// directory error.
TEST_F(Desktop, FailingUnbindKeepsTheStoreErrorInViewUntilTheNextAction) {
  fs::create_directories(home() / "credential.json");
  start({{"LANG", "en_US.UTF-8"}});
  // Unbind is only enabled while a pairing is pending, so one is started first.
  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('btnUnbind').disabled"));
  // The watcher is installed before the click, because the status read that follows can hide the
  // error within milliseconds.
  watch_errors();
  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  const QStringList seen = seen_errors();
  // rfind with position 0 can only match at the start, so comparing it with 0 is a starts-with
  // check.
  const std::string want_start = "Something went wrong: store error: remove ";
  EXPECT_EQ(seen.front().toStdString().rfind(want_start, 0), 0u) << seen.front().toStdString();
  EXPECT_TRUE(seen.front().endsWith("credential.json: Is a directory (os error 21)"))
      << seen.front().toStdString();
  // Good status reads go on every 2 s; the action's error must outlive them and stay in view.
  std::this_thread::sleep_for(5s);
  // The box must be unhidden, have a height and lie wholly inside the viewport, not merely be
  // present in the DOM.
  EXPECT_EQ(page().eval(R"JS((() => {
      const box = document.getElementById('errorBox');
      const r = box.getBoundingClientRect();
      return !box.hidden && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    })())JS"),
            QJsonValue(true));
  // The text still shown is the first error recorded, so no later read replaced it.
  EXPECT_EQ(page().text("errorBox"), seen.front());
  // The failed unbind left the pending pairing and its code in place.
  EXPECT_FALSE(page().text("pendingCode").isEmpty());
}

TEST_F(Desktop, AutostartSwitchShowsTheRefusalAndReturnsToTheRealState) {
  // A regular file where the autostart directory belongs makes creating that directory fail with
  // File exists.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "not a directory";
  start({{"LANG", "en_US.UTF-8"}});
  // The failure is only logged at start-up; the program still starts, with the switch off.
  EXPECT_TRUE(wait_log_line(
      home(), "autostart init failed: create autostart dir: File exists (os error 17)"));
  EXPECT_FALSE(page().eval("document.getElementById('chkAutostart').checked").toBool());

  watch_errors();
  // Turning the switch on retries the same creation, which fails again and is shown as an action
  // error.
  page().eval("document.getElementById('chkAutostart').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  EXPECT_EQ(seen_errors().front(),
            "Something went wrong: create autostart dir: File exists (os error 17)");
  // After the refusal the box returns to unchecked within 5 s, matching the real state.
  EXPECT_TRUE(page().wait_true("!document.getElementById('chkAutostart').checked", 5s));
}

TEST_F(Desktop, FirstStartRegistersAutostartLaterStartsLeaveIt) {
  {
    // The reference is scoped to this block because program_ is reset after it, which would leave
    // first dangling.
    Program& first = launch({}, /*minimized=*/true);
    EXPECT_TRUE(wait_log_line(home(), "autostart init EnabledOnFirstRun"));
    EXPECT_TRUE(wait_log_line(home(), "start mode=gui minimized=true"));
    std::ifstream in(autostart_entry());
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The binary's path is resolved through fs::canonical, quoted, and followed by --minimized and
    // a newline, so the entry starts the installed binary hidden.
    EXPECT_NE(entry.find("Exec=\"" + fs::canonical(KESTROW_BIN).string() + "\" --minimized\n"),
              std::string::npos)
        << entry;
    // Passes both when there is no main window and when it exists unmapped.
    EXPECT_FALSE(main_window() && main_window()->viewable) << "a minimized start stays hidden";
    EXPECT_TRUE(tray_icon().has_value());
    first.wait_exit(0ms);
  }
  // start() builds its new Program before the assignment destroys the old one, so the first
  // instance is released here beforehand, or the start would meet a running instance.
  program_.reset();
  start();
  // A later start finds the entry already there and leaves it as it is.
  EXPECT_TRUE(wait_log_line(home(), "autostart init LeftAsIs(true)"));
  // Without --minimized the window is shown.
  EXPECT_TRUE(wait_main_window_viewable(true));
}

TEST_F(Desktop, WindowClosesToTheTrayAndASecondLaunchShowsIt) {
  Program& first = start();
  ASSERT_TRUE(wait_main_window_viewable(true));
  const auto shown = main_window();
  // The first shown window is 520 by 700.
  EXPECT_EQ(shown->width, 520);
  EXPECT_EQ(shown->height, 700);

  // Closing hides the window; the program must keep running in the tray.
  request_close(shown->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  // Gives the program time to exit, had closing ended it, before checking it still runs.
  pump_events(500ms);
  EXPECT_TRUE(first.running());

  const auto lines_before = log_lines(home());
  // Even with --minimized, a launch while an instance runs hands over and shows the running
  // instance's window.
  Program second(Launch{.root = root_, .minimized = true});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  // Comparing whole log contents shows the second launch added no line at all.
  EXPECT_EQ(log_lines(home()), lines_before) << "the second launch writes nothing";
  EXPECT_TRUE(first.running());

  // The hand-over happens before any toolkit starts: no display is needed for it.
  request_close(main_window()->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  // A nullopt value unsets the variable, so this launch has no DISPLAY.
  Program no_display(Launch{.root = root_, .env = {{"DISPLAY", std::nullopt}}});
  EXPECT_EQ(no_display.wait_exit(30s), 0) << no_display.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  EXPECT_EQ(log_lines(home()), lines_before);
}

// The XEmbed tray of the default screen: left clicks toggle the window, and the right-click menu
// opens it or quits.
TEST_F(Desktop, TrayClickTogglesTheWindowAndQuitEndsWithZero) {
  Program& program = launch({}, /*minimized=*/true);
  std::optional<XWindow> icon;
  // Up to 50 checks 100 ms apart, about 5 s; the comma operator pumps events after each check that
  // found no icon.
  for (int i = 0; i < 50 && !icon; ++i, pump_events(100ms)) icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  // The position is read again after the tray has placed the icon, since the first reading may be
  // out of date.
  pump_events(1s);  // the tray places the icon it has just embedded
  icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  // The click goes to the icon's centre: x plus half the width, y plus half the height.
  const QString x = QString::number(icon->x + icon->width / 2);
  const QString y = QString::number(icon->y + icon->height / 2);

  // Button 1 is the left click that toggles the window.
  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  // The first show loads the page and its engine; the next click comes once the page is up.
  page_ = std::make_unique<Page>();
  EXPECT_TRUE(page_->connect(program.debug_port(), kStart));
  EXPECT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  pump_events(1s);  // two clicks in quick succession would make a double click
  shoot("tray-xembed.png");
  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(false));
  pump_events(1s);

  // The menu: the first item opens the window, the second quits.
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  // One Down then Return picks the first item, which opens the window.
  xdotool({"key", "Down", "Return"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  // Two Downs pick the second item, quit, which must end the program with status 0.
  xdotool({"key", "Down", "Down", "Return"});
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST_F(Desktop, QuitButtonEndsWithZero) {
  Program& program = start();
  // Clicked after the evaluation has answered: the program may be gone before it could.
  page().eval("setTimeout(() => document.getElementById('btnExit').click(), 0)");
  // The program ends on its own within 15 s with status 0.
  EXPECT_EQ(program.wait_exit(15s), 0);
}

// Two ways the desktop shell cannot be built, both ending with status 101 and a message on the
// output.
TEST_F(Desktop, ShellThatCannotBeBuiltEndsWith101) {
  {
    // Without DISPLAY a normal start fails with 101, unlike a hand-over, which needs no display.
    Program no_display(Launch{.root = root_, .env = {{"DISPLAY", std::nullopt}}});
    EXPECT_EQ(no_display.wait_exit(30s), 101);
    EXPECT_NE(no_display.output().find("error while running Kestrow: "), std::string::npos);
  }
  // A program whose desktop library is missing.
  const fs::path lonely = root_ / "bin" / "kestrow";
  // A copy of the binary alone in its own bin directory, with no desktop library where it looks.
  fs::create_directories(lonely.parent_path());
  fs::copy_file(KESTROW_BIN, lonely);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromStdString(lonely.string()), {});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 101);
  const std::string out = p.readAll().toStdString();
  // The output must begin with the error message, and the next check has it name the missing
  // library.
  EXPECT_EQ(out.rfind("error while running Kestrow: ", 0), 0u) << out;
  EXPECT_NE(out.find("libkestrow_desktop.so"), std::string::npos) << out;
  // No logs directory in the test home means the program stopped before its start-up ran.
  EXPECT_FALSE(fs::exists(home() / "logs")) << "nothing ran";
}

TEST_F(Desktop, HeadlessStartNeverMapsQt) {
  // KESTROW_HEADLESS=1 starts the program without the desktop shell.
  Program headless(Launch{.root = root_, .env = {{"KESTROW_HEADLESS", "1"}}});
  ASSERT_TRUE(headless.started());
  ASSERT_TRUE(wait_log_line(home(), "start mode=headless"));
  // /proc/<pid>/maps lists every file mapped into the process, so a loaded shared library shows up
  // there by name.
  std::ifstream maps("/proc/" + std::to_string(headless.pid()) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // An empty read would make both finds below pass, so the read itself is checked first.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.find("libQt6"), std::string::npos);
  EXPECT_EQ(all.find("libkestrow_desktop"), std::string::npos);
}

// The program's own processes below it, by reading every process's parent.
std::vector<std::string> child_commands(qint64 pid) {
  // Only direct children are found; a grandchild's parent is a child, not pid.
  std::vector<std::string> found;
  // Entries such as self or non-process files give no usable stat line and are skipped, as is a
  // process that ended between listing and reading.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold spaces or ')', so the last ')' marks its end; after
    // it come the state and the parent id, as in "1234 (my prog) S 77", which gives state S and
    // parent 77.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // close + 2 skips the ')' and the space after it.
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    qint64 parent = 0;
    rest >> state >> parent;
    if (parent != pid) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command;
    // cmdline fields are NUL-separated, so reading up to the first NUL gives the program path.
    std::getline(cmdline, command, '\0');
    found.push_back(command);
  }
  return found;
}

// True when the web-engine core library is mapped into the process itself.
bool maps_web_engine(qint64 pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find("libQt6WebEngineCore") != std::string::npos;
}

// True when a direct child runs the separate web-engine process.
bool runs_web_engine(qint64 pid) {
  const auto children = child_commands(pid);
  return std::any_of(children.begin(), children.end(), [](const std::string& command) {
    return command.find("QtWebEngineProcess") != std::string::npos;
  });
}

// A minimized start must not load the engine; the first show loads it, and later shows reuse the
// same page.
TEST_F(Desktop, MinimizedStartLoadsTheWebEngineOnlyWhenTheWindowIsFirstShown) {
  Program& program = launch({{"LANG", "en_US.UTF-8"}}, /*minimized=*/true);
  // The tray icon is taken as a sign the start-up has got as far as the tray.
  ASSERT_TRUE(wait_for([] { return tray_icon().has_value(); }, 15s));
  pump_events(3s);  // whatever start-up would still do
  EXPECT_FALSE(maps_web_engine(program.pid())) << "the engine is loaded before any window";
  EXPECT_FALSE(runs_web_engine(program.pid())) << "an engine process runs before any window";

  // A second launch hands over and shows the window, the first show of this instance.
  Program second(Launch{.root = root_, .minimized = true});
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program.debug_port(), kStart));
  EXPECT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  EXPECT_EQ(page().text("version"), "Version 0.2.0");
  EXPECT_EQ(page().text("pairingState"), "This computer is not paired yet.");
  EXPECT_TRUE(maps_web_engine(program.pid()));
  EXPECT_TRUE(runs_web_engine(program.pid()));

  // Hiding and showing again keeps the same page: no reload.
  page().eval("window.__kept = 1");
  request_close(main_window()->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  Program third(Launch{.root = root_, .minimized = true});
  EXPECT_EQ(third.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  EXPECT_EQ(page().eval("window.__kept").toInt(), 1);
}

// xfce4-panel's notification area on a session bus of its own: a status-notifier host.
Screen& status_notifier_screen() {
  // A function-local static: the screen is built on the first call, shared by both language cases,
  // and kept until the program ends.
  static Screen screen(Tray::StatusNotifier);
  return screen;
}

// The program's status-notifier item as a host sees it, through gdbus.
struct Item {
  // Not owned; the screen whose session bus gdbus is run on.
  const Screen* screen;
  // The bus name the watcher listed for the item.
  QString service;
  // The item's object path on that bus.
  QString path;

  // The "--" ends gdbus options, so arguments such as "-1" below are passed to the method rather
  // than read as options; a failed call gives an empty string.
  std::string call(const QString& object, const QString& method, QStringList args = {}) const {
    QStringList all = {"call", "--dest",   service, "--object-path",
                       object, "--method", method,  "--"};
    return gdbus(*screen, all + args).value_or("");
  }
  // Reads one property of the status-notifier item interface through the standard Properties.Get.
  std::string property(const char* name) const {
    return call(path, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name});
  }
  // The host's left click, with position 0, 0.
  void activate() const { call(path, "org.kde.StatusNotifierItem.Activate", {"0", "0"}); }
  // Takes the menu's object path from gdbus's printed property; with no match, captured(1) is an
  // empty string.
  QString menu() const {
    static const QRegularExpression menu_path("objectpath '([^']+)'");
    return menu_path.match(QString::fromStdString(property("Menu"))).captured(1);
  }
  // The menu's items in order: label and id.
  std::vector<std::pair<QString, QString>> menu_items() const {
    // Parent 0 with depth -1 asks for the whole layout, with only the label property.
    const QString layout = QString::fromStdString(
        call(menu(), "com.canonical.dbusmenu.GetLayout", {"0", "-1", "['label']"}));
    // Matches an entry such as "(1, {'label': <'Quit'>}" and yields ("Quit", "1"); [^}]* keeps the
    // search inside that entry's own property map.
    static const QRegularExpression entry(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
    std::vector<std::pair<QString, QString>> items;
    for (auto it = entry.globalMatch(layout); it.hasNext();) {
      const auto m = it.next();
      items.emplace_back(m.captured(2), m.captured(1));
    }
    return items;
  }
  // Sends the clicked event for the item with that id, with an int32 0 as data and timestamp 0.
  void choose(const QString& id) const {
    call(menu(), "com.canonical.dbusmenu.Event", {id, "clicked", "<int32 0>", "0"});
  }
};

// The item the program registered with the watcher, listed as "<bus name>/<object path>".
std::optional<Item> registered_item(const Screen& screen, qint64 pid) {
  // The watcher lists each item as its bus name followed by its object path.
  const auto items =
      gdbus(screen, {"call", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                     "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
  // No answer from the watcher, for instance before any panel runs, means no item.
  if (!items) return std::nullopt;
  // A bus name holds no '/', so the first '/' splits it from the object path, as in
  // ':1.42/StatusNotifierItem'.
  static const QRegularExpression entry("'([^'/]+)(/[^']*)'");
  for (auto it = entry.globalMatch(QString::fromStdString(*items)); it.hasNext();) {
    const auto m = it.next();
    // Asks the bus which process owns that name, so another program's item is never taken for this
    // one.
    const auto owner = gdbus(
        screen, {"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", m.captured(1)});
    // gdbus prints the PID as a one-element tuple, so the comparison is with that exact text.
    if (owner && *owner == "(uint32 " + std::to_string(pid) + ",)\n") {
      return Item{&screen, m.captured(1), m.captured(2)};
    }
  }
  return std::nullopt;
}

// Polls for up to 15 s; the outcome of wait_for is not needed, since item stays empty if nothing
// appeared.
std::optional<Item> wait_item(const Screen& screen, qint64 pid) {
  std::optional<Item> item;
  wait_for([&] { return (item = registered_item(screen, pid)).has_value(); }, 15s);
  return item;
}

// One menu language: the case's name, the LANG to start with, and the two labels expected.
struct MenuCase {
  const char* name;
  const char* lang;
  const char* open;
  const char* quit;
};

// gtest uses this to print a case by its name instead of its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

// The Desktop fixture with a MenuCase parameter.
class StatusNotifierTray : public Desktop, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(StatusNotifierTray, ItemTogglesTheWindowAndItsMenuOpensAndQuits) {
  const MenuCase& c = GetParam();
  // This test's screen is made current, and the next test's SetUp makes the shared screen current
  // again.
  Screen& screen = status_notifier_screen();
  ASSERT_TRUE(screen.ok()) << "no xfce4-panel with a status-notifier watcher";
  screen.make_current();
  Program& program = launch({{"LANG", c.lang}}, /*minimized=*/true, &screen);

  const auto item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers with the watcher";
  EXPECT_NE(item->property("ToolTip").find("'Kestrow'"), std::string::npos)
      << item->property("ToolTip");
  // The icon must travel as 32 by 32 pixel data, not as a theme name.
  EXPECT_NE(item->property("IconPixmap").find("(32, 32, [byte"), std::string::npos)
      << "the 32 x 32 icon travels as pixels";
  EXPECT_FALSE(main_window() && main_window()->viewable);
  // With a status-notifier host present, the program must not also embed an icon in the panel's
  // XEmbed tray.
  EXPECT_FALSE(tray_icon()) << "the panel's XEmbed tray gets no second icon";

  // Activate is the host's left click: it toggles the window.
  item->activate();
  ASSERT_TRUE(wait_main_window_viewable(true));
  // Only the English case takes the screenshot, so both cases never write the same file.
  if (std::string(c.name) == "English") shoot("tray-status-notifier.png");
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(false));

  const auto items = item->menu_items();
  // Exactly two items; the printed Menu property helps when the count is wrong.
  ASSERT_EQ(items.size(), 2u) << item->property("Menu");
  EXPECT_EQ(items[0].first, c.open);
  EXPECT_EQ(items[1].first, c.quit);
  item->choose(items[0].second);
  EXPECT_TRUE(wait_main_window_viewable(true));
  item->choose(items[1].second);
  EXPECT_EQ(program.wait_exit(15s), 0);
}

// Each case's test name is its name field.
INSTANTIATE_TEST_SUITE_P(
    Languages, StatusNotifierTray,
    ::testing::Values(MenuCase{"English", "en_US.UTF-8", "Open Kestrow", "Quit"},
                      MenuCase{"Chinese", "zh_CN.UTF-8", "打开主窗口", "退出"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, StatusNotifierTrayThatStartsLaterOrRestartsGetsTheIcon) {
  // A screen with no tray at all; a bus is started on it before the program starts.
  Screen screen(Tray::None);
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.start_bus().empty());
  screen.make_current();
  Program& program = launch({{"LANG", "zh_CN.UTF-8"}}, /*minimized=*/true, &screen);
  // At sign-in the panel often comes up seconds after the programs.
  pump_events(5s);
  // The host appears five seconds after the program, as a panel can at sign-in.
  ASSERT_TRUE(screen.start_tray(Tray::StatusNotifier));
  auto item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers with a watcher that came later";
  // Once the panel is up, no XEmbed icon may remain besides the item.
  EXPECT_TRUE(wait_for([] { return !tray_icon(); }, 5s)) << "one icon, not two";
  item->activate();
  ASSERT_TRUE(wait_main_window_viewable(true));
  // Shown normally, not minimized: with a host, the window is not left iconic.
  EXPECT_NE(wm_state(main_window()->id), "Iconic");
  // With the host there, closing hides the window.
  request_close(main_window()->id);
  EXPECT_TRUE(wait_main_window_viewable(false));
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(true));

  // The panel crashes and comes back.
  ASSERT_TRUE(screen.stop_tray());
  ASSERT_TRUE(screen.start_tray(Tray::StatusNotifier));
  item = wait_item(screen, program.pid());
  ASSERT_TRUE(item) << "the item registers again with the new watcher";
  EXPECT_TRUE(wait_for([] { return !tray_icon(); }, 5s)) << "one icon, not two";
  // The window was shown before the restart, so this activation hides it.
  item->activate();
  EXPECT_TRUE(wait_main_window_viewable(false));
  const auto items = item->menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "打开主窗口");
  EXPECT_EQ(items[1].first, "退出");
  item->choose(items[0].second);
  EXPECT_TRUE(wait_main_window_viewable(true));
  item->choose(items[1].second);
  EXPECT_EQ(program.wait_exit(15s), 0);
  // This screen is a local one, so the shared screen is made current again before it goes away.
  Screen::get().make_current();
}

// With no tray the window minimizes instead of hiding, until an XEmbed tray appears.
TEST_F(Desktop, WithoutATrayClosingMinimizesUntilATrayAppears) {
  Screen bare(Tray::None);
  ASSERT_TRUE(bare.ok());
  bare.make_current();
  Program& program = launch({}, /*minimized=*/true, &bare);
  const std::string note = "tray unavailable: the window minimizes instead of hiding";
  // Counts the exact note lines, so the note is seen to be logged once, not at each close.
  const auto notes = [&] {
    const auto lines = log_lines(home());
    return std::count(lines.begin(), lines.end(), note);
  };
  EXPECT_TRUE(wait_log_line(home(), note));
  // A --minimized start without a tray leaves the window iconic rather than unmapped.
  EXPECT_TRUE(
      wait_for([] { return main_window() && wm_state(main_window()->id) == "Iconic"; }, 15s))
      << "a --minimized start without a tray waits minimized, not hidden";

  // The second launch hands over, and the window comes back from its minimized state.
  Program second(Launch{.root = root_, .screen = &bare});
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  // Restored from the minimized state, the window gets its page.
  page_ = std::make_unique<Page>();
  ASSERT_TRUE(page_->connect(program.debug_port(), kStart));
  EXPECT_TRUE(page().wait_true("document.getElementById('version').textContent !== ''"));
  request_close(main_window()->id);
  // With no tray, closing minimizes the window and the program keeps running.
  EXPECT_TRUE(wait_for([] { return wm_state(main_window()->id) == "Iconic"; }, 15s))
      << "closing minimizes";
  pump_events(500ms);
  EXPECT_TRUE(program.running());
  shoot("no-tray.png");
  EXPECT_EQ(notes(), 1);

  // The panel often starts after the programs of a sign-in: the icon then goes into the tray
  // and closing hides the window again.
  ASSERT_TRUE(bare.start_tray(Tray::XEmbed));
  EXPECT_TRUE(wait_for([] { return tray_icon().has_value(); }, 15s));
  Program third(Launch{.root = root_, .screen = &bare});
  EXPECT_EQ(third.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  request_close(main_window()->id);
  EXPECT_TRUE(wait_main_window_viewable(false));
  // Closing now hides the window rather than minimizing it.
  EXPECT_NE(wm_state(main_window()->id), "Iconic");
  EXPECT_TRUE(program.running());
  // Still one note: the tray's arrival adds none.
  EXPECT_EQ(notes(), 1);
  Screen::get().make_current();
}

// Without XDG_RUNTIME_DIR the guard lives in a directory of the temporary directory, which
// another account may have made first; in a shared runtime directory another account may
// listen on the socket name. Either way the launch must refuse, not hand over and exit 0.
struct GuardCase {
  const char* name;
  bool fallback;      // XDG_RUNTIME_DIR unset: the guard's own directory under TMPDIR
  bool foreign_dir;   // that directory made by another account
  bool open_dir;      // that directory ours, but open to others
  bool foreign_sock;  // another account listens on the socket name
};

// Lets gtest print a guard case by its name.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// The Desktop fixture with a GuardCase parameter.
class GuardPlace : public Desktop, public ::testing::WithParamInterface<GuardCase> {};

// Each case makes a guard place reachable by another account, and the launch must end with 101
// before doing anything.
TEST_P(GuardPlace, RefusesAPlaceThatIsNotPrivate) {
  const GuardCase& c = GetParam();
  // Acting as the account nobody needs runuser, so the test is skipped without root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as the account nobody";
  }
  // A place that both accounts can reach.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  // World-writable with the sticky bit, like a shared temporary directory.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // True only when the command finished within 10 s with status 0.
  const auto as_nobody = [](QStringList args) {
    QProcess p;
    p.start("runuser", QStringList{"-u", "nobody", "--"} + args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
  };

  const std::string uid = std::to_string(::getuid());
  // In the fallback cases the guard's directory is kestrow-<uid> under TMPDIR; otherwise shared
  // itself serves as the runtime directory.
  const fs::path dir = c.fallback ? shared / ("kestrow-" + uid) : shared;
  if (c.foreign_dir) {
    // The account nobody makes the directory first, mode 700, so it exists but belongs to someone
    // else.
    ASSERT_TRUE(as_nobody({"mkdir", "-m", "700", QString::fromStdString(dir.string())}));
  }
  if (c.open_dir) {
    // Here the directory is ours but open to everyone.
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
  }
  // The file whose existence the test takes as proof that the foreign listener got the hand-over.
  const fs::path record = shared / "received";
  QProcess listener;
  if (c.foreign_sock) {
    // The socket name the program would use: app.kestrow.Kestrow-<uid>.sock in the guard's
    // directory.
    const fs::path sock = dir / ("app.kestrow.Kestrow-" + uid + ".sock");
    listener.start("runuser", {"-u", "nobody", "--", FOREIGN_LISTENER, QString::fromStdString(sock),
                               QString::fromStdString(record)});
    // The listener's first output is taken as the sign that it is listening.
    ASSERT_TRUE(listener.waitForReadyRead(10000)) << "the foreign listener did not start";
  }

  // TMPDIR always points to shared, so the fallback directory is looked for there.
  std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", shared.string()}};
  // The fallback cases unset XDG_RUNTIME_DIR; the other case sets it to the shared directory.
  env["XDG_RUNTIME_DIR"] = c.fallback ? std::nullopt : std::optional(shared.string());
  Program launch_(Launch{.root = root_, .env = env});
  EXPECT_EQ(launch_.wait_exit(30s), 101);
  const std::string out = launch_.output();
  // The refusal must name the one-instance guard at the start of the output.
  EXPECT_EQ(out.rfind("error while running Kestrow: one-instance guard: ", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(record)) << "a stranger received the hand-over";
  // No logs directory: the refusal came before the program's start-up.
  EXPECT_FALSE(fs::exists(home() / "logs")) << "nothing ran";
  if (listener.state() != QProcess::NotRunning) {
    // runuser passes SIGTERM on to the listener; SIGKILL would end runuser alone.
    listener.terminate();
    if (!listener.waitForFinished(5000)) listener.kill();
  }
}

// The first case has nobody's 700 directory with nobody listening inside it; the second has our
// own 0777 directory and no socket; the third has nobody listening in a shared runtime directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardPlace,
    ::testing::Values(GuardCase{"FallbackMadeByAnotherAccount", true, true, false, true},
                      GuardCase{"FallbackOpenToOthers", true, false, true, false},
                      GuardCase{"SharedRuntimeDirWithAForeignSocket", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With XDG_RUNTIME_DIR unset, the guard makes kestrow-<uid> under TMPDIR, private to this account,
// and its socket there works for hand-over.
TEST_F(Desktop, WithoutXdgRuntimeDirTheGuardMakesAPrivateDirectory) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  launch({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}}, /*minimized=*/true);
  const fs::path dir = tmp / ("kestrow-" + std::to_string(::getuid()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR check.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_socket(dir / ("app.kestrow.Kestrow-" + std::to_string(::getuid()) + ".sock")));
  // And it works as the guard: the second launch hands over.
  Program second(
      Launch{.root = root_, .env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}}});
  // The same environment, so the second launch finds the same socket and hands over with status 0.
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(wait_main_window_viewable(true));
}

// Connections of this account to the one-instance socket that never send their line cost the
// running instance nothing and never take the guard from it, however few descriptors it has
// left: a later launch still hands over.
TEST_F(Desktop, SilentConnectionsNeverEndTheGuard) {
  // A connection count bound for each descriptor budget of the running instance.
  struct Case {
    const char* name;
    int spare_descriptors;  // what the running instance may still open
    int max_open;           // connections left open: those taken, and those waiting
    bool all_closed;        // every accepted one is closed once its time is up
  };
  // Out of descriptors, a full backlog (17) waits.
  const Case cases[] = {{"more than the bound", 24, 16, true},
                        {"out of descriptors", 4, 16 + 17, false}};
  // The guard socket in the run directory under the test root.
  const fs::path sock =
      root_ / "run" / ("app.kestrow.Kestrow-" + std::to_string(::getuid()) + ".sock");
  // Each case launches a fresh instance and resets it at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program& first = launch({}, /*minimized=*/true);
    ASSERT_TRUE(fs::is_socket(sock));
    std::this_thread::sleep_for(3s);  // the start-up's last descriptors (tray, threads) are open
    const std::string fd_dir = "/proc/" + std::to_string(first.pid()) + "/fd";
    // Each entry of /proc/<pid>/fd is one open descriptor of the instance.
    const auto in_use = std::distance(fs::directory_iterator(fd_dir), fs::directory_iterator());
    rlimit before{};
    // The current limits are kept so they can be restored before the window is shown.
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit tight = before;
    // The soft limit becomes the descriptors in use plus the case's spare ones: with 40 in use, 64
    // for the first case and 44 for the second.
    tight.rlim_cur = static_cast<rlim_t>(in_use + c.spare_descriptors);
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &tight, nullptr), 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, and copying at most one byte less than the buffer keeps the path
    // terminated.
    std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
    std::vector<int> silent;
    // 100 attempts, far more than either bound.
    for (int i = 0; i < 100; ++i) {
      // Non-blocking, so a connect that cannot be taken fails at once instead of waiting.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Once its backlog is full a connection is refused at once: it is dropped here.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        silent.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    // A non-blocking recv that fails with EAGAIN means the peer still holds the connection open
    // and has sent nothing; a closed connection returns 0 and is not counted.
    const auto open_count = [&silent] {
      int open = 0;
      for (const int fd : silent) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
      }
      return open;
    };
    // Gives the instance time to take the connections before counting.
    std::this_thread::sleep_for(300ms);
    const auto cpu_before = cpu_time(first.pid());
    // At most the case's bound: 16 with spare descriptors, and 16 + 17 = 33 when out of them.
    EXPECT_LE(open_count(), c.max_open);
    std::this_thread::sleep_for(2s);
    // Less than 300 ms of CPU over 2 s: silent connections must not keep the instance busy.
    EXPECT_LT(cpu_time(first.pid()) - cpu_before, 300ms);
    if (c.all_closed) {
      // With descriptors to spare, every accepted connection is closed once its time is up, within
      // 2 s more.
      EXPECT_TRUE(wait_for([&] { return open_count() == 0; }, 2s)) << open_count();
    }
    for (const int fd : silent) ::close(fd);
    // The guard socket is still in place after the connections.
    EXPECT_TRUE(fs::is_socket(sock));

    // The window's web engine needs descriptors of its own.
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &before, nullptr), 0);
    Program second(Launch{.root = root_, .minimized = true});
    // The later launch still hands over to the running instance and ends with 0.
    EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    EXPECT_TRUE(wait_main_window_viewable(true));
    EXPECT_TRUE(first.running()) << first.output();
    EXPECT_TRUE(fs::is_socket(sock));
    // Released before the next case, because launch() builds its new Program before destroying the
    // old one.
    program_.reset();
  }
}

// With /proc hidden, the program must not load a desktop library from its working directory.
TEST_F(Desktop, DesktopLibraryOnlyFromTheInstallNeverTheWorkingDirectory) {
  // A working directory with a planted library in every place a relative search could use.
  const fs::path work = root_ / "work";
  // The same library is planted in the working directory, in lib/kestrow under it, and in
  // lib/kestrow under the test root.
  for (const fs::path& dir : {work, work / "lib" / "kestrow", root_ / "lib" / "kestrow"}) {
    fs::create_directories(dir);
    fs::copy_file(PLANTED_LIBRARY, dir / "libkestrow_desktop.so");
  }
  fs::create_directories(root_ / "run");
  // An owner-only runtime directory, so the guard accepts it.
  fs::permissions(root_ / "run", fs::perms::owner_all);
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  // No DISPLAY, so the run ends at the desktop shell in any case.
  env.remove("DISPLAY");
  env.insert("KESTROW_HOME", QString::fromStdString(home().string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
  // The file whose existence the test takes as proof that the planted library was loaded.
  env.insert("KESTROW_PLANTED_MARK", QString::fromStdString((root_ / "mark").string()));
  p.setProcessEnvironment(env);
  // The working directory is the one with the planted libraries.
  p.setWorkingDirectory(QString::fromStdString(work.string()));
  p.setProcessChannelMode(QProcess::MergedChannels);
  // In a mount namespace without /proc the program cannot read its own path.
  p.start("unshare", {"--mount", "--fork", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\"",
                      KESTROW_BIN});
  // Up to 30 s for the run under unshare.
  ASSERT_TRUE(p.waitForFinished(30000));
  const std::string out = p.readAll().toStdString();
  // An output starting with unshare: or mount: means the namespace could not be made here, so the
  // case is skipped rather than failed.
  if (out.rfind("unshare:", 0) == 0 || out.rfind("mount:", 0) == 0) {
    GTEST_SKIP() << "no private mount namespace here: " << out;
  }
  // Status 101 and the error message, meaning the library was not found.
  EXPECT_EQ(p.exitCode(), 101) << out;
  EXPECT_EQ(out.rfind("error while running Kestrow: ", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(root_ / "mark")) << "a library from the working directory was loaded";
}

}  // namespace
}  // namespace kestrow::testing

// A QCoreApplication exists for the whole run, before gtest starts any test.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The status is kept so the shared screen can be stopped before returning it.
  const int status = RUN_ALL_TESTS();
  // The screen every test's SetUp made current is stopped once, after the last test.
  kestrow::testing::Screen::get().stop();
  return status;
}
