// The real program under Xvfb: real window, real page, real bridge, real tray.
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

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
    std::string tmpl = (fs::temp_directory_path() / "kestrow-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(home());
  }
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path autostart_entry() const {
    return root_ / "config" / "autostart" / "app.kestrow.Kestrow.desktop";
  }

  // Starts the program and connects to its page once the first status is rendered.
  Program& start(std::map<std::string, std::optional<std::string>> env = {},
                 bool minimized = false) {
    program_ = std::make_unique<Program>(Launch{root_, std::move(env), minimized});
    EXPECT_TRUE(program_->started());
    page_ = std::make_unique<Page>();
    EXPECT_TRUE(page_->connect(program_->debug_port(), kStart)) << program_->output();
    EXPECT_TRUE(page_->wait_true("document.getElementById('version').textContent !== ''"))
        << program_->output();
    return *program_;
  }
  Page& page() { return *page_; }
  bool disabled(const char* id) {
    return page().eval(QString("document.getElementById('%1').disabled").arg(id)).toBool();
  }
  // Records every text the error box shows from now on: an action's error can be hidden again
  // by the status read that follows it within milliseconds.
  void watch_errors() {
    page().eval(R"JS(
      window.__seen = [];
      new MutationObserver(() => {
        const box = document.getElementById('errorBox');
        if (!box.hidden) window.__seen.push(box.textContent);
      }).observe(document.getElementById('errorBox'),
                 { attributes: true, childList: true, characterData: true, subtree: true });
    )JS");
  }
  QStringList seen_errors() {
    QStringList out;
    for (const auto& v : page().eval("window.__seen").toArray()) out << v.toString();
    return out;
  }
  void shoot(const char* name) { screenshot(fs::path(KESTROW_ARTEFACTS) / name); }

  fs::path root_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Page> page_;
};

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
  EXPECT_TRUE(page().wait_true("document.getElementById('chkAutostart').checked"));
  shoot("window-en.png");

  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('pendingBox').hidden"));
  EXPECT_TRUE(page().text("pendingCode").contains(QRegularExpression("^[0-9]{6}$")))
      << page().text("pendingCode").toStdString();
  EXPECT_TRUE(disabled("btnBegin"));
  EXPECT_FALSE(disabled("btnUnbind"));

  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("document.getElementById('pendingBox').hidden"));
  EXPECT_FALSE(disabled("btnBegin"));
  EXPECT_TRUE(disabled("btnUnbind"));
  EXPECT_TRUE(page().eval("document.getElementById('errorBox').hidden").toBool());

  const auto lines = log_lines(home());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action pairing_begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "action unbind"), 1);
}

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
  page().wait_true("document.getElementById('chkAutostart').checked");
  shoot("window-zh.png");
}

TEST_F(Desktop, EnglishWithoutAnyLanguageAndUnknownVerdictShownAsIs) {
  start();
  EXPECT_EQ(page().eval("document.documentElement.lang").toString(), "en");
  EXPECT_EQ(page().text("pairingState"), "This computer is not paired yet.");
  // The page's own renderer, given a verdict code it does not know.
  page().eval(R"JS(render({version: "0.2.0", paired: false, link_id: null, pending_code: null,
                           pending_expires_at: null, session_active: false,
                           update_verdict: "beta"}))JS");
  EXPECT_EQ(page().text("updateState"), "beta");
}

TEST_F(Desktop, FailingUnbindShowsTheStoreErrorUntilTheNextGoodStatus) {
  fs::create_directories(home() / "credential.json");
  start({{"LANG", "en_US.UTF-8"}});
  page().eval("document.getElementById('btnBegin').click()");
  ASSERT_TRUE(page().wait_true("!document.getElementById('btnUnbind').disabled"));
  watch_errors();
  page().eval("document.getElementById('btnUnbind').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  const QStringList seen = seen_errors();
  const std::string want_start = "Something went wrong: store error: remove ";
  EXPECT_EQ(seen.front().toStdString().rfind(want_start, 0), 0u) << seen.front().toStdString();
  EXPECT_TRUE(seen.front().endsWith("credential.json: Is a directory (os error 21)"))
      << seen.front().toStdString();
  // The status read started right after the failure succeeds and hides the box again.
  EXPECT_TRUE(page().wait_true("document.getElementById('errorBox').hidden", 5s));
  EXPECT_FALSE(page().text("pendingCode").isEmpty());
}

TEST_F(Desktop, AutostartSwitchShowsTheRefusalAndReturnsToTheRealState) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "not a directory";
  start({{"LANG", "en_US.UTF-8"}});
  EXPECT_TRUE(wait_log_line(
      home(), "autostart init failed: create autostart dir: File exists (os error 17)"));
  EXPECT_FALSE(page().eval("document.getElementById('chkAutostart').checked").toBool());

  watch_errors();
  page().eval("document.getElementById('chkAutostart').click()");
  ASSERT_TRUE(page().wait_true("window.__seen.length > 0"));
  EXPECT_EQ(seen_errors().front(),
            "Something went wrong: create autostart dir: File exists (os error 17)");
  EXPECT_TRUE(page().wait_true("!document.getElementById('chkAutostart').checked", 5s));
}

TEST_F(Desktop, FirstStartRegistersAutostartLaterStartsLeaveIt) {
  {
    Program& first = start({}, /*minimized=*/true);
    EXPECT_TRUE(wait_log_line(home(), "autostart init EnabledOnFirstRun"));
    EXPECT_TRUE(wait_log_line(home(), "start mode=gui minimized=true"));
    std::ifstream in(autostart_entry());
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(entry.find("Exec=\"" + fs::canonical(KESTROW_BIN).string() + "\" --minimized\n"),
              std::string::npos)
        << entry;
    EXPECT_FALSE(main_window() && main_window()->viewable) << "a minimized start stays hidden";
    EXPECT_TRUE(tray_icon().has_value());
    first.wait_exit(0ms);
  }
  program_.reset();
  start();
  EXPECT_TRUE(wait_log_line(home(), "autostart init LeftAsIs(true)"));
  EXPECT_TRUE(wait_main_window_viewable(true));
}

TEST_F(Desktop, WindowClosesToTheTrayAndASecondLaunchShowsIt) {
  Program& first = start();
  ASSERT_TRUE(wait_main_window_viewable(true));
  const auto shown = main_window();
  EXPECT_EQ(shown->width, 520);
  EXPECT_EQ(shown->height, 700);

  request_close(shown->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  pump_events(500ms);
  EXPECT_TRUE(first.running());

  const auto lines_before = log_lines(home());
  Program second(Launch{root_, {}, /*minimized=*/true});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  EXPECT_EQ(log_lines(home()), lines_before) << "the second launch writes nothing";
  EXPECT_TRUE(first.running());
}

TEST_F(Desktop, TrayClickTogglesTheWindowAndQuitEndsWithZero) {
  Program& program = start({}, /*minimized=*/true);
  std::optional<XWindow> icon;
  for (int i = 0; i < 50 && !icon; ++i, pump_events(100ms)) icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  const QString x = QString::number(icon->x + icon->width / 2);
  const QString y = QString::number(icon->y + icon->height / 2);

  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  pump_events(1s);  // two clicks in quick succession would make a double click
  xdotool({"mousemove", x, y, "click", "1"});
  EXPECT_TRUE(wait_main_window_viewable(false));
  pump_events(1s);

  // The menu: the first item opens the window, the second quits.
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  xdotool({"key", "Down", "Return"});
  EXPECT_TRUE(wait_main_window_viewable(true));
  xdotool({"mousemove", x, y, "click", "3"});
  pump_events(700ms);
  xdotool({"key", "Down", "Down", "Return"});
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST_F(Desktop, QuitButtonEndsWithZero) {
  Program& program = start();
  page().eval("document.getElementById('btnExit').click()");
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST_F(Desktop, ShellThatCannotBeBuiltEndsWith101) {
  {
    Program no_display(Launch{root_, {{"DISPLAY", std::nullopt}}, false});
    EXPECT_EQ(no_display.wait_exit(30s), 101);
    EXPECT_NE(no_display.output().find("error while running Kestrow: "), std::string::npos);
  }
  // A program whose desktop library is missing.
  const fs::path lonely = root_ / "bin" / "kestrow";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(KESTROW_BIN, lonely);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromStdString(lonely.string()), {});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 101);
  const std::string out = p.readAll().toStdString();
  EXPECT_EQ(out.rfind("error while running Kestrow: ", 0), 0u) << out;
  EXPECT_NE(out.find("libkestrow_desktop.so"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(home() / "logs")) << "nothing ran";
}

TEST_F(Desktop, HeadlessStartNeverMapsQt) {
  Program headless(Launch{root_, {{"KESTROW_HEADLESS", "1"}}, false});
  ASSERT_TRUE(headless.started());
  ASSERT_TRUE(wait_log_line(home(), "start mode=headless"));
  std::ifstream maps("/proc/" + std::to_string(headless.pid()) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.find("libQt6"), std::string::npos);
  EXPECT_EQ(all.find("libkestrow_desktop"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  kestrow::testing::Screen::get().stop();
  return status;
}
