/*
 * Tests for choosing the home directory and appending to its log. resolve_home picks the first
 * usable environment variable. append_log adds "<seconds> <message>" lines to
 * <home>/logs/kestrow.log, recreating the logs directory when needed and dropping the line when
 * that path is not a directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "temp_home.h"
#include "vault/home.h"

namespace kestrow {
namespace {

using testing::read_text;
using testing::ScopedEnv;

// KESTROW_HOME is used verbatim, even when empty or unnormalised, as long as it is valid UTF-8.
// Otherwise LOCALAPPDATA and then HOME are joined with "kestrow", with no doubled separator after
// "/la/". An empty HOME gives a relative "kestrow", and nothing set gives "./kestrow".
TEST(ResolveHomeTest, ChoosesTheFirstUsableVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> kestrow_home, localappdata, home;
    std::string want;
  };
  const Case cases[] = {
      {"KESTROW_HOME used as given", "/srv/k", "/la", "/h", "/srv/k"},
      {"KESTROW_HOME not normalised", "rel/../x/", "/la", "/h", "rel/../x/"},
      {"KESTROW_HOME empty is the empty path", "", "/la", "/h", ""},
      {"KESTROW_HOME not UTF-8 is skipped", "/bad\xff", "/la", "/h", "/la/kestrow"},
      {"LOCALAPPDATA before HOME", std::nullopt, "/la", "/h", "/la/kestrow"},
      {"no second separator", std::nullopt, "/la/", "/h", "/la/kestrow"},
      {"HOME alone", std::nullopt, std::nullopt, "/home/u", "/home/u/kestrow"},
      {"empty HOME", std::nullopt, std::nullopt, "", "kestrow"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "./kestrow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv a("KESTROW_HOME", c.kestrow_home);
    ScopedEnv b("LOCALAPPDATA", c.localappdata);
    ScopedEnv d("HOME", c.home);
    // Separators compared in the platform's preferred form (Windows joins with a backslash).
    EXPECT_EQ(resolve_home().make_preferred().string(),
              std::filesystem::path(c.want).make_preferred().string());
  }
}

class AppendLogTest : public testing::TempHome {
 protected:
  std::filesystem::path log() const { return home() / "logs" / "kestrow.log"; }
};

TEST_F(AppendLogTest, AppendsTimestampedLinesAndKeepsWhatWasThere) {
  testing::write_text(log(), "old\n");
  append_log(home(), "first");
  append_log(home(), "two\n");
  const std::string text = read_text(log());
  // Each line is a decimal stamp, a space and the message, then a newline. A message that already
  // ends in a newline keeps it, so "two\n" leaves a blank line.
  const std::regex shape("old\n([0-9]+) first\n([0-9]+) two\n\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
  EXPECT_GT(std::stoll(m[1]), 1700000000);
  // The stamp is written without leading zeros.
  EXPECT_NE(m[1].str()[0], '0');
}

TEST_F(AppendLogTest, RecreatesADeletedLogsDirectory) {
  append_log(home(), "a");
  std::filesystem::remove_all(home() / "logs");
  append_log(home(), "b");
  const std::string text = read_text(log());
  // The deleted directory and file are recreated, starting empty, so the earlier line is gone.
  EXPECT_TRUE(text.ends_with(" b\n"));
  EXPECT_EQ(text.find(" a\n"), std::string::npos);
  if (testing::posix_file_modes()) {
    // The recreated log is owner read/write only where POSIX modes apply.
    EXPECT_EQ(std::filesystem::status(log()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A regular file named logs blocks the directory. The line is lost without an error, and that file
// is left untouched.
TEST_F(AppendLogTest, AFileNamedLogsDropsLinesSilently) {
  testing::write_text(home() / "logs", "not a directory");
  append_log(home(), "lost");
  EXPECT_EQ(read_text(home() / "logs"), "not a directory");
}

}  // namespace
}  // namespace kestrow
