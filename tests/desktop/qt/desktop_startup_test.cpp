// The real program under Xvfb from its start: the page in both languages, its errors, the
// first-run autostart, the web engine loaded on the first show, and starts that cannot run.
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With an English locale the fresh home shows the unpaired state; starting pairing shows a code
// and swaps which button is enabled, unbinding swaps them back, and the log must hold each action
// exactly once.
TEST_F(Desktop, FreshStatusPairingAndUnbindInEnglish) {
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
  // Polled rather than read once, so a checkbox state that arrives after the page's first render
  // still passes.
  EXPECT_TRUE(page().wait_true("document.getElementById('chkAutostart').checked"));
  shoot("window-en.png");
  // The one line left is the engine's answer to the remote debugging this harness turns on.
  const QString said = QString::fromStdString(program_->output())
                           .remove(QRegularExpression("\\s*DevTools listening on \\S+\\s*"));
  // Compared with an empty string rather than tested for emptiness, so a failure prints whatever
  // else the program wrote.
  EXPECT_EQ(said.toStdString(), "") << "a normal start says nothing on standard error";

  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('pendingBox').hidden"));
  // Anchored at both ends, so the element must hold exactly six digits and nothing else.
  EXPECT_TRUE(page().text("pendingCode").contains(QRegularExpression("^[0-9]{6}$")))
      << page().text("pendingCode").toStdString();
  EXPECT_TRUE(disabled("btnBegin"));
  EXPECT_FALSE(disabled("btnUnbind"));

  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("document.getElementById('pendingBox').hidden"));
  EXPECT_FALSE(disabled("btnBegin"));
  EXPECT_TRUE(disabled("btnUnbind"));
  EXPECT_TRUE(page().eval("document.getElementById('errorBox').hidden").toBool());

  // Counting to exactly 1 catches a click that reaches the program twice as well as one that never
  // reaches it.
  const auto lines = log_lines(home());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action pairing_begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action unbind"), 1);
}

// The locale is Traditional Chinese, yet the page uses zh-CN text while the engine's
// navigator.language stays zh-TW: any Chinese tag picks the one Chinese translation.
TEST_F(Desktop, ChineseForAnyChineseLanguage) {
  start({{"LANG", "zh_TW.UTF-8"}});
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "zh-CN");
  EXPECT_EQ(page().eval("navigator.language").toString(), "zh-TW");
  EXPECT_EQ(page().text("pairingState"), "这台电脑还没有配对。");
  EXPECT_EQ(page().text("pairBadge"), "未配对");
  EXPECT_EQ(page().text("btnBegin"), "发起配对");
  EXPECT_EQ(page().text("version"), "版本 0.2.0");
  EXPECT_EQ(page().eval("document.querySelector('[data-i18n=closeHint]').textContent").toString(),
            "关掉窗口不会退出，Kestrow 会继续在系统托盘里运行。");
  // Where closing minimizes or hides the window, the hint says so in Chinese too.
  const QString hint = "document.querySelector('[data-close-hint]').textContent";
  // applyDesktop is called directly with each close mode, so all three hint texts are checked
  // without changing the screen's real tray.
  page().eval("applyDesktop({close: 'minimize'})");
  EXPECT_EQ(page().eval(hint).toString(),
            "这里没有系统托盘：关掉窗口会把 Kestrow 最小化，它会继续运行。");
  page().eval("applyDesktop({close: 'hide'})");
  EXPECT_EQ(page().eval(hint).toString(),
            "这里没有系统托盘：关掉窗口会把 Kestrow 隐藏，它会继续运行；再次启动 Kestrow "
            "即可看到它。");
  // Set back to 'tray' so the screenshot shows the same hint as a normal start; the wait below is
  // not asserted and only lets the page settle before the shot.
  page().eval("applyDesktop({close: 'tray'})");
  page().wait_true("document.getElementById('chkAutostart').checked");
  shoot("window-zh.png");
}

TEST_F(Desktop, EnglishWithoutAnyLanguageAndUnknownVerdictShownAsIs) {
  // No environment is passed, so the page has no language to match and must fall back to English.
  start();
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "en");
  EXPECT_EQ(page().text("pairingState"), "This computer is not paired yet.");
  // The page's own renderer, given a verdict code it does not know.
  page().eval(R"JS(render({version: "0.2.0", paired: false, link_id: null, pending_code: null,
                           pending_expires_at: null, session_active: false,
                           update_verdict: "beta"}))JS");
  // An unknown verdict code is shown verbatim rather than translated or hidden.
  EXPECT_EQ(page().text("updateState"), "beta");
}

TEST_F(Desktop, FailingUnbindKeepsTheStoreErrorInViewUntilTheNextAction) {
  // A directory where the credential file belongs makes removing it fail with os error 21, while
  // pairing itself still works.
  fs::create_directories(home() / "credential.json");
  start({{"LANG", "en_US.UTF-8"}});
  page().eval("document.getElementById('btnBegin').click()");
  // Pairing starts asynchronously; the unbind button is enabled only once the pending state has
  // arrived.
  ASSERT_TRUE(page().wait_true("!document.getElementById('btnUnbind').disabled"));
  // Installed before the click so the error text lands in window.__seen even if a later status
  // refresh replaces it.
  watch_errors();
  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  const QStringList seen = seen_errors();
  const std::string want_start = "Something went wrong: store error: remove ";
  // rfind(want_start, 0) == 0 is a starts-with test; the middle of the message is the test root's
  // path, which varies, so only the start and end are fixed.
  EXPECT_EQ(seen.front().toStdString().rfind(want_start, 0), 0u) << seen.front().toStdString();
  EXPECT_TRUE(seen.front().endsWith("credential.json: Is a directory (os error 21)"))
      << seen.front().toStdString();
  // Good status reads go on every 2 s; the action's error must outlive them and stay in view.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(page().eval(R"JS((() => {
      const box = document.getElementById('errorBox');
      const r = box.getBoundingClientRect();
      return !box.hidden && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    })())JS"),
            QJsonValue(true));
  EXPECT_EQ(page().text("errorBox"), seen.front());
  // The failed unbind leaves the pairing in place, so its code is still shown.
  EXPECT_FALSE(page().text("pendingCode").isEmpty());
}

TEST_F(Desktop, AutostartSwitchShowsTheRefusalAndReturnsToTheRealState) {
  fs::create_directories(root_ / "config");
  // A plain file named autostart where a directory is expected makes creating it fail with os
  // error 17.
  std::ofstream(root_ / "config" / "autostart") << "not a directory";
  start({{"LANG", "en_US.UTF-8"}});
  EXPECT_TRUE(wait_log_line(
      home(), "autostart init failed: create autostart dir: File exists (os error 17)"));
  // The switch shows the real state, off, not the first-run default.
  EXPECT_FALSE(page().eval("document.getElementById('chkAutostart').checked").toBool());

  watch_errors();
  page().eval("document.getElementById('chkAutostart').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  EXPECT_EQ(seen_errors().front(),
            "Something went wrong: create autostart dir: File exists (os error 17)");
  // After the refusal the switch must return to off on its own, within 5 s.
  EXPECT_TRUE(page().wait_true("!document.getElementById('chkAutostart').checked", 5s));
}

TEST_F(Desktop, FirstStartRegistersAutostartLaterStartsLeaveIt) {
  {
    // The block scopes the reference to the first program; program_ is reset below before start()
    // launches the next one.
    Program& first = launch({}, /*minimized=*/true);
    EXPECT_TRUE(wait_log_line(home(), "autostart init EnabledOnFirstRun"));
    EXPECT_TRUE(wait_log_line(home(), "start mode=gui minimized=true"));
    std::ifstream in(autostart_entry());
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entry runs the canonical path of the binary, quoted, with --minimized, so an autostarted
    // session begins in the tray.
    EXPECT_NE(entry.find("Exec=\"" + fs::canonical(KESTROW_BIN).string() + "\" --minimized\n"),
              std::string::npos)
        << entry;
    EXPECT_FALSE(main_window() && main_window()->viewable) << "a minimized start stays hidden";
    EXPECT_TRUE(tray_icon().has_value());
    first.wait_exit(0ms);
  }
  program_.reset();
  start();
  // The second start finds the entry the first one wrote and keeps it instead of registering it
  // again.
  EXPECT_TRUE(wait_log_line(home(), "autostart init LeftAsIs(true)"));
  EXPECT_TRUE(wait_main_window_viewable(true));
}

TEST_F(Desktop, QuitButtonEndsWithZero) {
  Program& program = start();
  // Clicked after the evaluation has answered: the program may be gone before it could.
  page().eval("setTimeout(() => document.getElementById('btnExit').click(), 0)");
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST_F(Desktop, ShellThatCannotBeBuiltEndsWith101) {
  {
    // A nullopt value removes DISPLAY from the environment, so the shell cannot be built and the
    // program must end with 101 and say why.
    Program no_display(Launch{.root = root_, .env = {{"DISPLAY", std::nullopt}}});
    EXPECT_EQ(no_display.wait_exit(30s), 101);
    EXPECT_NE(no_display.output().find("error while running Kestrow: "), std::string::npos);
  }
  // A program whose desktop library is missing.
  const fs::path lonely = root_ / "bin" / "kestrow";
  fs::create_directories(lonely.parent_path());
  // The binary is copied alone, without libkestrow_desktop.so beside it, so loading that library
  // fails.
  fs::copy_file(KESTROW_BIN, lonely);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromStdString(lonely.string()), {});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 101);
  const std::string out = p.readAll().toStdString();
  // Starts-with test: the message must be the first thing on the merged output.
  EXPECT_EQ(out.rfind("error while running Kestrow: ", 0), 0u) << out;
  EXPECT_NE(out.find("libkestrow_desktop.so"), std::string::npos) << out;
  // No logs directory shows the failure came before any logging began.
  EXPECT_FALSE(fs::exists(home() / "logs")) << "nothing ran";
}

// The page library is loaded on the window's first show, perhaps hours after start-up: when it
// cannot be, the window says so and the program stays in the tray.
TEST_F(Desktop, PageLibraryThatFailsToLoadIsShownAndLoggedAndTheProgramStays) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(KESTROW_BIN, bin / "kestrow");
  fs::copy_file(fs::path(KESTROW_BIN).parent_path() / "libkestrow_desktop.so",
                bin / "libkestrow_desktop.so");
  // A library without the page's entry point.
  fs::copy_file(PLANTED_LIBRARY, bin / "libkestrow_page.so");
  // The copy runs from bin, next to a real desktop library and the planted page library.
  program_ = std::make_unique<Program>(Launch{.root = root_, .binary = bin / "kestrow"});
  ASSERT_TRUE(program_->started());
  const std::string prefix = "window page unavailable: page library: ";
  // Counts log lines that begin with the prefix; the rest of each line is the loader's own
  // message.
  const auto failures = [&] {
    const auto lines = log_lines(home());
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  ASSERT_TRUE(wait_for([&] { return failures() == 1; }, kStart)) << program_->output();
  EXPECT_TRUE(wait_main_window_viewable(true)) << "the window shows what went wrong";
  EXPECT_TRUE(tray_icon().has_value());
  shoot("page-library-failed.png");

  // A tray is present, so closing must hide the window, not end the program.
  request_close(main_window()->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  // Gives a program that would wrongly exit on close time to do so before running() is checked.
  pump_events(500ms);
  EXPECT_TRUE(program_->running()) << program_->output();
  // A second start exits with 0 and the running program shows its window again.
  Program second(Launch{.root = root_, .minimized = true, .binary = bin / "kestrow"});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  // Still one failure line after the second show proves the failed library is not loaded again.
  EXPECT_EQ(failures(), 1) << "the notice stays; the library is not tried again";
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(program_->output().find("error while running Kestrow"), std::string::npos)
      << program_->output();
}

TEST_F(Desktop, HeadlessStartNeverMapsQt) {
  Program headless(Launch{.root = root_, .env = {{"KESTROW_HEADLESS", "1"}}});
  ASSERT_TRUE(headless.started());
  ASSERT_TRUE(wait_log_line(home(), "start mode=headless"));
  // /proc/<pid>/maps lists every file mapped into the process, so no Qt or desktop library there
  // means neither was ever loaded.
  std::ifstream maps("/proc/" + std::to_string(headless.pid()) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // An unreadable maps file would read as empty and let both find checks pass without proving
  // anything.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.find("libQt6"), std::string::npos);
  EXPECT_EQ(all.find("libkestrow_desktop"), std::string::npos);
}

// The program's own processes below it, by reading every process's parent.
std::vector<std::string> child_commands(qint64 pid) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries of /proc that are not processes have no stat file; getline fails and they are
    // skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in stat is in parentheses and may itself contain spaces or ')', so the last
    // ')' marks its end; for "1234 (Qt Web) S 1000 …" the rest is "S 1000 …", giving state S and
    // parent 1000.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    qint64 parent = 0;
    rest >> state >> parent;
    if (parent != pid) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command;
    // cmdline separates arguments with NUL bytes, so reading up to the first one yields only the
    // program path.
    std::getline(cmdline, command, '\0');
    found.push_back(command);
  }
  return found;
}

bool maps_web_engine(qint64 pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // The engine's core library is mapped only once the web engine has been loaded into the process.
  return all.find("libQt6WebEngineCore") != std::string::npos;
}

bool runs_web_engine(qint64 pid) {
  const auto children = child_commands(pid);
  // The engine runs its renderers as separate child processes named QtWebEngineProcess; finding
  // one shows the engine is active.
  return std::any_of(children.begin(), children.end(), [](const std::string& command) {
    return command.find("QtWebEngineProcess") != std::string::npos;
  });
}

TEST_F(Desktop, MinimizedStartLoadsTheWebEngineOnlyWhenTheWindowIsFirstShown) {
  Program& program = launch({{"LANG", "en_US.UTF-8"}}, /*minimized=*/true);
  ASSERT_TRUE(wait_for([] { return tray_icon().has_value(); }, 15s));
  pump_events(3s);  // whatever start-up would still do
  EXPECT_FALSE(maps_web_engine(program.pid())) << "the engine is loaded before any window";
  EXPECT_FALSE(runs_web_engine(program.pid())) << "an engine process runs before any window";

  // The second start only asks the running program to show its window and exits with 0.
  Program second(Launch{.root = root_, .minimized = true});
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(wait_main_window_viewable(true));
  page_ = std::make_unique<Page>();
  // The debug port belongs to the first program, whose page exists only now that the window has
  // been shown.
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
  // A reload would have dropped window.__kept, so 1 proves the same page survived hiding and
  // showing.
  EXPECT_EQ(page().eval("window.__kept").toInt(), 1);
}

}  // namespace
}  // namespace kestrow::testing
