/*
 * Tests for runtime assembly. parse_port and device_name turn environment values into a port and a
 * device name. assemble_runtime builds a RuntimeHandle from the test home, holding the home path,
 * port, optional executor and shared web state. ScopedEnv sets or unsets one variable for the
 * scope of a case, and the later cases read the log and files that assembly leaves under the home.
 */
#include <gtest/gtest.h>

#include "runtime/actions.h"
#include "runtime/assembly.h"
#include "temp_home.h"

namespace kestrow {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

// parse_port takes an optional single plus sign, then decimal digits that fit 16 bits, and leading
// zeros are allowed. Anything else falls back to 17654: white space, a minus sign, hex, empty,
// unset, or too large. For example, "65536" is one past 65535, and the 20-digit value overflows.
TEST(PortTest, ParsesOnlyPlainDecimalPortNumbers) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"8080", 8080},        {"+8080", 8080},
      {"65535", 65535},      {"0", 0},
      {"08080", 8080},       {" 8080", 17654},
      {"8080 ", 17654},      {"-1", 17654},
      {"65536", 17654},      {"0x50", 17654},
      {"", 17654},           {"+", 17654},
      {"++1", 17654},        {"99999999999999999999", 17654},
      {std::nullopt, 17654},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(parse_port(c.value), c.want);
  }
}

// COMPUTERNAME wins whenever it is set to valid text, even the empty string. If it is unset or not
// UTF-8 (the "\xff" case), HOSTNAME is used. With neither set, the fixed "unknown-device" is
// returned.
TEST(DeviceNameTest, ComputerNameThenHostNameThenFallback) {
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string want;
  };
  const Case cases[] = {
      {"desk", "box", "desk"},
      {"", "box", ""},
      {std::nullopt, "box", "box"},
      {"\xff", "box", "box"},
      {std::nullopt, std::nullopt, "unknown-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedEnv a("COMPUTERNAME", c.computername);
    ScopedEnv b("HOSTNAME", c.hostname);
    EXPECT_EQ(device_name(), c.want);
  }
}

class AssemblyTest : public testing::TempHome {
 protected:
  std::string log() const { return read_text(home() / "logs" / "kestrow.log"); }
};

// The plus sign accepted by parse_port also works through assembly. A fresh home gets a traces
// directory and starts unpaired with no verdict.
TEST_F(AssemblyTest, FreshHomeGivesTheDefaultState) {
  ScopedEnv port("KESTROW_PORT", "+8080");
  RuntimeHandle rt = assemble_runtime("0.2.0");
  EXPECT_EQ(rt.home, home());
  EXPECT_EQ(rt.port, 8080);
  ASSERT_TRUE(rt.executor);
  EXPECT_TRUE(std::filesystem::is_directory(home() / "traces"));
  EXPECT_NE(log().find(" executor assembled (traces sealed under <home>/traces)\n"),
            std::string::npos);
  // status_json_declared keeps members in declared order, so this comparison is byte-exact.
  EXPECT_EQ(status_json_declared(read_status(*rt.web_state)),
            R"({"version":"0.2.0","paired":false,"link_id":null,"pending_code":null,)"
            R"("pending_expires_at":null,"session_active":false,"update_verdict":"not_checked"})");
  EXPECT_EQ(rt.web_state->with([](WebState& s) { return s.mirror.dump(); }), R"({"systems":[]})");
}

// The missing parents of KESTROW_HOME are created. A manifest naming the running version yields
// "up_to_date" straight after assembly, before any re-check pass.
TEST_F(AssemblyTest, CreatesAMissingHomeAndReadsTheManifestAtOnce) {
  const auto nested = root() / "a" / "b" / "home";
  ScopedEnv env("KESTROW_HOME", nested.string());
  write_text(nested / "release" / "latest.json",
             R"({"version":"0.2.0","min_supported_version":"0.1.0","platforms":{}})");
  RuntimeHandle rt = assemble_runtime("0.2.0");
  EXPECT_EQ(read_status(*rt.web_state).update_verdict, "up_to_date");
}

// A regular file at <home>/traces makes the sealed directory impossible to create. The failure
// goes to the log and, with a "local " prefix, to stderr. The executor stays empty, but the web
// state still works.
TEST_F(AssemblyTest, AFileNamedTracesLeavesNoExecutorButEverythingElseWorks) {
  write_text(home() / "traces", "in the way");
  ::testing::internal::CaptureStderr();
  RuntimeHandle rt = assemble_runtime("0.2.0");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rt.executor);
  EXPECT_NE(log().find(" executor assembly failed: create sealed dir: "), std::string::npos)
      << log();
  EXPECT_TRUE(err.starts_with("local executor assembly failed: create sealed dir: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_TRUE(begin_pairing(*rt.web_state).ok());
}

TEST_F(AssemblyTest, StoredCredentialPairsAndAForeignTokenDoesNot) {
  {
    // The first handle binds a credential and is dropped at the end of the scope, so the second
    // assembly must read it back from disk.
    RuntimeHandle first = assemble_runtime("0.2.0");
    first.web_state->with([](WebState& s) { ASSERT_TRUE(s.link->bind("link-1", "tok").ok()); });
  }
  RuntimeHandle again = assemble_runtime("0.2.0");
  const StatusView view = read_status(*again.web_state);
  EXPECT_TRUE(view.paired);
  EXPECT_EQ(view.link_id, "link-1");
  EXPECT_FALSE(view.pending_code) << "a pending code does not survive a restart";

  if (!testing::other_user_can_be_simulated()) {
    GTEST_SKIP() << "another OS user's sealing key cannot be simulated on this platform";
  }
  const std::string before = read_text(home() / "credential.json");
  // Another XDG_DATA_HOME means another sealing key. The stored token no longer unseals, so the
  // device reads as unpaired and the file is left byte-identical.
  ScopedEnv other_user("XDG_DATA_HOME", (root() / "other-user").string());
  RuntimeHandle foreign = assemble_runtime("0.2.0");
  EXPECT_FALSE(read_status(*foreign.web_state).paired);
  EXPECT_EQ(read_text(home() / "credential.json"), before);
}

}  // namespace
}  // namespace kestrow
