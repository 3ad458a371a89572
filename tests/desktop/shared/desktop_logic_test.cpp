// The desktop shell's toolkit-free parts through real files: the XDG autostart entry, the tray
// menu's language rule and the native commands behind the page's bridge.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_id.h"
#include "autostart.h"
#include "commands.h"
#include "launch_messages.h"
#include "launch_token.h"
#include "menu_label_cases.h"
#include "menu_labels.h"
#include "runtime/assembly.h"
#include "temp_home.h"

namespace kestrow::desktop {
namespace {

namespace fs = std::filesystem;
using kestrow::testing::read_text;
using kestrow::testing::ScopedEnv;
using kestrow::testing::write_text;

// Points XDG_CONFIG_HOME into the temporary root, so entry() is where the control writes; the
// ScopedEnv is a member so it lasts the whole test.
class AutostartXdg : public kestrow::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root() / "config").string());
  }
  fs::path entry() const {
    return root() / "config" / "autostart" / (std::string(kAppId) + ".desktop");
  }

  std::unique_ptr<ScopedEnv> config_;
};

TEST_F(AutostartXdg, EnableWritesEntryThatLaunchesMinimizedAndDisableRemovesIt) {
  // A path with a space, quote, dollar, backquote, backslash and percent exercises every escaping
  // rule at once.
  auto control = make_autostart("/opt/My Apps/kest\"row$`\\%");
  // No entry exists yet, so enabled reads false.
  ASSERT_FALSE(*control->enabled());

  ASSERT_TRUE(control->set_enabled(true).ok());
  EXPECT_TRUE(*control->enabled());
  const std::string text = read_text(entry());
  // Quoted per the desktop-entry rules: \" \$ \` \\ inside the quotes, then every backslash
  // doubled again by the string escaping, and % as %%.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/kest\\\\\"row\\\\$\\\\`\\\\\\\\%%\" --minimized\n"),
            std::string::npos)
      << text;
  // TryExec names the program as a plain string value: a backslash doubled, nothing quoted.
  EXPECT_NE(text.find("\nTryExec=/opt/My Apps/kest\"row$`\\\\%\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  // Only owner read and write remain among all permission bits.
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(control->set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(*control->enabled());
  // Disabling is idempotent: a second removal still succeeds.
  EXPECT_TRUE(control->set_enabled(false).ok()) << "removing a missing entry is no error";
}

TEST_F(AutostartXdg, EnabledFollowsTheDesktopsOwnSwitch) {
  struct Case {
    const char* name;
    const char* body;
    bool want;
  };
  // Only the [Desktop Entry] group counts, spaces around key and value are trimmed, and an
  // existing empty file counts as enabled.
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nExec=kestrow --minimized\n", true},
      {"hidden", "[Desktop Entry]\nHidden=true\n", false},
      {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
      {"gnome off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"gnome off, spaced", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false \n", false},
      {"gnome on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"other group only", "[Desktop Action x]\nHidden=true\n", true},
      {"empty file", "", true},
  };
  auto control = make_autostart("/usr/bin/kestrow");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same entry file is overwritten for each case.
    write_text(entry(), c.body);
    auto on = control->enabled();
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ(*on, c.want);
  }
}

TEST_F(AutostartXdg, FailuresComeBackAsTextWithTheOsError) {
  // A regular file where the autostart directory belongs makes directory creation fail.
  write_text(root() / "config" / "autostart", "a file where the directory belongs");
  auto control = make_autostart("/usr/bin/kestrow");
  auto set = control->set_enabled(true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind("create autostart dir: ", 0), 0u) << set.error();
  EXPECT_NE(set.error().find("(os error "), std::string::npos) << set.error();
  // The failed enable left no entry, so the state still reads false.
  EXPECT_FALSE(*control->enabled());

  fs::remove(root() / "config" / "autostart");
  // The entry's own path becomes a directory, so both reading and removing it fail with the OS's
  // error text.
  fs::create_directories(entry());  // a directory where the entry belongs
  auto on = control->enabled();
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "read autostart entry: Is a directory (os error 21)");
  auto off = control->set_enabled(false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().rfind("remove autostart entry: ", 0), 0u) << off.error();
}

TEST_F(AutostartXdg, FallsBackToHomeConfigWhenXdgConfigHomeIsNotAbsolute) {
  // A relative XDG_CONFIG_HOME is ignored and HOME/.config is used instead.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", root().string());
  auto control = make_autostart("/usr/bin/kestrow");
  ASSERT_TRUE(control->set_enabled(true).ok());
  EXPECT_TRUE(fs::exists(root() / ".config" / "autostart" / (std::string(kAppId) + ".desktop")));
}

// A launch's token comes from another process: only a sane one is used, and the launch time in
// a startup id is read exactly.
TEST(LaunchToken, OnlyPrintableTokensOfBoundedLengthAndTheStartupIdsTime) {
  struct Case {
    std::string text;
    bool sane;
  };
  // Covers the length limit exactly and one over, empty text, spaces, line breaks, tabs, an
  // embedded NUL (kept by the explicit length of 10), a non-ASCII byte and DEL.
  const Case cases[] = {
      {"gnome-shell/Kestrow/2841-4-host_TIME1234567", true},
      {"3f2a9c0d5b7e4a1f8c6d2b0e9a7f5c3d", true},
      {std::string(kMaxTokenLength, 'a'), true},
      {std::string(kMaxTokenLength + 1, 'a'), false},
      {"", false},
      {"two words", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {std::string("nul\0inside", 10), false},
      {"caf\xc3\xa9", false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) {
    const auto token = sane_token(c.text);
    EXPECT_EQ(token.has_value(), c.sane) << c.text;
    if (token) {
      // A sane token is returned unchanged.
      EXPECT_EQ(*token, c.text);
    }
  }

  // The digits after the last "_TIME" are read; the largest 32-bit unsigned value is accepted and
  // one more is rejected.
  EXPECT_EQ(startup_time("gnome-shell/Kestrow/2841-4-host_TIME1234567"), 1234567u);
  EXPECT_EQ(startup_time("a_TIME1_TIME42"), 42u) << "the last one counts";
  EXPECT_EQ(startup_time("_TIME4294967295"), 4294967295u);
  // Missing digits, zero, trailing non-digits, a sign and a space all give no time.
  for (const char* id : {"no-time-here", "x_TIME", "x_TIME0", "x_TIME12a", "x_TIME-5",
                         "x_TIME4294967296", "x_TIME 12"}) {
    EXPECT_EQ(startup_time(id), std::nullopt) << id;
  }
}

// What a launch says to the outside: read by scripts and by the running instance.
TEST(LaunchMessages, FailureLineAndHandOverAreExact) {
  EXPECT_EQ(run_failure_message("one-instance guard: mutex: x"),
            "error while running Kestrow: one-instance guard: mutex: x");
  // The token member appears only when a token is passed.
  EXPECT_EQ(hand_over_message({"/usr/bin/kestrow", "--minimized"}, "/home/k"),
            R"({"args":["/usr/bin/kestrow","--minimized"],"cwd":"/home/k"})");
  EXPECT_EQ(hand_over_message({"kestrow"}, "/", "gnome-shell/Kestrow/1_TIME2"),
            R"({"args":["kestrow"],"cwd":"/","token":"gnome-shell/Kestrow/1_TIME2"})");
  // The 0xff byte becomes U+FFFD (EF BF BD in UTF-8), and the quote and backslash are escaped.
  EXPECT_EQ(hand_over_message({"k\xff\"q"}, "C:\\Users"),
            "{\"args\":[\"k\xef\xbf\xbd\\\"q\"],\"cwd\":\"C:\\\\Users\"}")
      << "bytes that are not UTF-8 are replaced, quotes and backslashes escaped";
}

TEST(MenuLabels, ChineseWhenAnyLocaleVariableMentionsZh) {
  for (const auto& c : kestrow::testing::kMenuLabelCases) {
    SCOPED_TRACE(c.name);
    // All three variables are set for every case, so no value from the outer environment leaks in.
    ScopedEnv a("LC_ALL", c.lc_all), b("LANG", c.lang), d("LANGUAGE", c.language);
    const MenuLabels labels = menu_labels(environment_language());
    if (c.chinese) {
      EXPECT_EQ(labels.open, "打开主窗口");
      EXPECT_EQ(labels.quit, "退出");
    } else {
      EXPECT_EQ(labels.open, "Open Kestrow");
      EXPECT_EQ(labels.quit, "Quit");
    }
  }
}

// The commands on a real assembled runtime in a temporary home, with the real XDG control.
class Commands : public AutostartXdg {
 protected:
  void SetUp() override {
    AutostartXdg::SetUp();
    autostart_ = make_autostart("/usr/bin/kestrow");
    // A runtime assembled in the temporary home, with default settings.
    state_.reset(new DesktopState{assemble_runtime(kProgramVersion), Locked<ShellSettings>()});
    context_.state = state_.get();
    context_.autostart = autostart_.get();
    // exit_app only counts calls, so the test process keeps running.
    context_.exit_app = [this] { ++exits_; };
    // Snapshot of the log so new_log_lines sees only what this test writes.
    log_at_start_ = log();
  }
  std::string log() const { return read_text(home() / "logs" / "kestrow.log"); }
  // The log lines written since the fixture started, without their time stamps.
  std::vector<std::string> new_log_lines() const {
    std::vector<std::string> lines;
    // Splits the new text into lines and drops everything up to the first space; a line without a
    // space is kept whole, since npos + 1 is 0. A trailing newline leaves no empty line.
    std::string rest = log().substr(log_at_start_.size());
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string line = rest.substr(0, nl);
      lines.push_back(line.substr(line.find(' ') + 1));
      rest = nl == std::string::npos ? "" : rest.substr(nl + 1);
    }
    return lines;
  }
  Result<std::string> run(const char* name, const char* args = "") {
    return run_command(context_, name, args);
  }

  std::unique_ptr<AutostartControl> autostart_;
  std::unique_ptr<DesktopState> state_;
  CommandContext context_;
  std::string log_at_start_;
  int exits_ = 0;
};

TEST_F(Commands, StatusKeepsDeclaredMemberOrderAndActionsLogBeforeRunning) {
  auto status = run("cmd_status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status,
            R"({"version":"0.2.0","paired":false,"link_id":null,"pending_code":null,)"
            R"("pending_expires_at":null,"session_active":false,"update_verdict":"not_checked"})");
  // Reading the status writes nothing to the log.
  EXPECT_TRUE(new_log_lines().empty());

  auto begun = run("cmd_begin_pairing");
  ASSERT_TRUE(begun.ok()) << begun.error();
  EXPECT_NE(begun->find(R"("pending_code":")"), std::string::npos) << *begun;
  ASSERT_TRUE(run("cmd_end_session").ok());
  ASSERT_TRUE(run("cmd_unbind").ok());
  // Each action logs its line, in the order the actions ran.
  EXPECT_EQ(new_log_lines(), (std::vector<std::string>{"action pairing_begin", "action session_end",
                                                       "action unbind"}));
}

// The typed commands a native window calls are the ones under the page's JSON.
TEST_F(Commands, TypedResultsAreWhatTheJsonCarries) {
  const auto begun = cmd_begin_pairing(context_);
  ASSERT_TRUE(begun.ok()) << begun.error();
  ASSERT_TRUE(begun->pending_code.has_value());
  const auto status = cmd_status(context_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->pending_code, begun->pending_code);
  // The bridge's JSON equals the typed status serialized in declared member order.
  EXPECT_EQ(*run("cmd_status"), status_json_declared(*status));

  const auto now = cmd_set_autostart(context_, false);
  ASSERT_TRUE(now.ok()) << now.error();
  EXPECT_FALSE(*now);
  EXPECT_EQ(*run("cmd_get_autostart"), "false");
  EXPECT_EQ(new_log_lines(),
            (std::vector<std::string>{"action pairing_begin", "autostart set on=false now=false"}));

  // A default context has no state yet, so commands answer that the program is still starting.
  CommandContext starting;
  const auto early = cmd_status(starting);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "Kestrow is still starting");
}

TEST_F(Commands, FailingUnbindIsLoggedAndRejectedWithTheStoresText) {
  // A directory where the credential file belongs makes the store fail; the action line is still
  // logged.
  fs::create_directories(home() / "credential.json");
  auto unbound = run("cmd_unbind");
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().rfind("store error: ", 0), 0u) << unbound.error();
  EXPECT_EQ(new_log_lines(), std::vector<std::string>{"action unbind"});
}

TEST_F(Commands, SetAutostartReturnsTheStateReadBackAndLogsOnlySuccess) {
  auto off = run("cmd_set_autostart", R"({"on":false})");
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(*off, "false");
  auto on = run("cmd_set_autostart", R"({"on":true})");
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(*on, "true");
  EXPECT_EQ(*run("cmd_get_autostart"), "true");
  // Setting autostart records that the choice was made, in memory and in shell-state.json.
  EXPECT_TRUE(state_->settings.with([](ShellSettings& s) { return s.autostart_decided; }));
  EXPECT_EQ(read_text(home() / "shell-state.json"), "{\n  \"autostart_decided\": true\n}");

  fs::remove_all(root() / "config" / "autostart");
  write_text(root() / "config" / "autostart", "blocks the directory");
  // The refused enable is not logged: only the two successes appear.
  auto refused = run("cmd_set_autostart", R"({"on":true})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("create autostart dir: ", 0), 0u) << refused.error();
  EXPECT_EQ(new_log_lines(), (std::vector<std::string>{"autostart set on=false now=false",
                                                       "autostart set on=true now=true"}));
}

TEST_F(Commands, BridgeRefusesUnknownNamesAndBadArgumentsBeforeAnyBodyRuns) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
  };
  // Unknown names, missing or mistyped `on`, and malformed JSON are all refused.
  const Case cases[] = {
      {"unknown command", "cmd_format_disk", ""},
      {"no arguments", "cmd_set_autostart", ""},
      {"on missing", "cmd_set_autostart", R"({"off":true})"},
      {"on as a string", "cmd_set_autostart", R"({"on":"true"})"},
      {"on as a number", "cmd_set_autostart", R"({"on":1})"},
      {"arguments not an object", "cmd_set_autostart", "[true]"},
      {"arguments not JSON", "cmd_set_autostart", "{on:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.command, c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  // No entry, settings file or log line proves no command body ran.
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(home() / "shell-state.json"));
  EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(Commands, ExitAppAsksTheShellToEndAndAnswersNull) {
  auto r = run("cmd_exit_app");
  ASSERT_TRUE(r.ok());
  // The bridge answers JSON null after asking the shell to exit once.
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(exits_, 1);
}

}  // namespace
}  // namespace kestrow::desktop
