// Start at sign-in over the user's Run key, in the registry of the throw-away Wine prefix the
// tests run in.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autostart.h"
#include "shell_settings.h"
#include "temp_home.h"

namespace kestrow {
namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValue[] = L"Kestrow";
// The path contains spaces, so the registered command must quote it.
const std::filesystem::path kProgram = L"C:\\Program Files\\Kestrow 0.2\\kestrow.exe";

// Reads the value whatever its type. size comes back in bytes and includes the terminating null,
// so one wide character is dropped. A value too large for the 1024-character buffer fails the read
// and counts as absent.
std::optional<std::wstring> run_value(DWORD* type = nullptr) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD found_type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_ANY, &found_type, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != nullptr) *type = found_type;
  return std::wstring(data, size / sizeof(wchar_t) - 1);
}

// Writes the raw approval bytes. A failing ASSERT here returns only from this helper, and the
// calling test continues.
void set_approval(std::vector<BYTE> bytes) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValue, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

// Removes both values before and after each test, so every test starts with no entry. The control
// is built for kProgram when the fixture is constructed, before SetUp runs.
class RunKeyAutostart : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    clear();
  }
  void TearDown() override {
    clear();
    TempHome::TearDown();
  }
  static void clear() {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValue);
  }
  std::unique_ptr<AutostartControl> control = desktop::make_autostart(kProgram);
};

TEST_F(RunKeyAutostart, RegistersTheQuotedProgramWithMinimized) {
  // No Run value is there after SetUp, so autostart starts off.
  EXPECT_EQ(control->enabled().value(), false);
  ASSERT_TRUE(control->set_enabled(true).ok());
  DWORD type = 0;
  EXPECT_EQ(run_value(&type), L"\"C:\\Program Files\\Kestrow 0.2\\kestrow.exe\" --minimized");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(control->enabled().value(), true);

  ASSERT_TRUE(control->set_enabled(false).ok());
  EXPECT_FALSE(run_value().has_value());
  EXPECT_EQ(control->enabled().value(), false);
  // Removing an entry that is already gone must still succeed.
  EXPECT_TRUE(control->set_enabled(false).ok());  // nothing left to remove is fine
}

TEST_F(RunKeyAutostart, StartupAppsApprovalDecidesWhetherTheEntryIsActive) {
  struct Case {
    const char* name;
    std::vector<BYTE> approval;
    bool want;
  };
  // The cases require that only the first byte decides, whatever the length: an odd first byte is
  // off and an even one is on.
  const Case cases[] = {
      {"switched off", {0x03, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40}, false},
      {"switched off, other odd marker", {0x01, 0, 0, 0}, false},
      {"allowed", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"allowed, other even marker", {0x06}, true},
  };
  // The Run value is written once; only the approval bytes change between cases.
  ASSERT_TRUE(control->set_enabled(true).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_approval(c.approval);
    EXPECT_EQ(control->enabled().value(), c.want);
  }
}

TEST_F(RunKeyAutostart, ApprovalWithoutRunValueIsOff) {
  // An approval with no Run value does not turn autostart on.
  set_approval({0x02, 0, 0, 0});
  EXPECT_EQ(control->enabled().value(), false);
}

TEST_F(RunKeyAutostart, SwitchingOnOverridesAnEarlierSwitchOff) {
  ASSERT_TRUE(control->set_enabled(true).ok());
  set_approval({0x03, 0, 0, 0});
  ASSERT_EQ(control->enabled().value(), false);
  // Enabling again must make the entry active despite the switched-off approval bytes left by the
  // step before.
  ASSERT_TRUE(control->set_enabled(true).ok());
  EXPECT_EQ(control->enabled().value(), true);
}

TEST_F(RunKeyAutostart, FirstRunRegistersThenTheUsersChoiceStays) {
  // The settings start empty in the fresh temporary home, so this is a first run.
  ShellSettings settings = load_shell_settings(home());
  auto first = autostart_init(*control, settings, home());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->text(), "EnabledOnFirstRun");
  EXPECT_TRUE(run_value().has_value());

  auto off = autostart_set(*control, settings, home(), false);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(*off);

  // The choice is reloaded from the home, so the off choice must have been saved there, and the
  // second init leaves it as it is.
  ShellSettings next = load_shell_settings(home());
  auto later = autostart_init(*control, next, home());
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->text(), "LeftAsIs(false)");
  EXPECT_FALSE(run_value().has_value());
}

}  // namespace
}  // namespace kestrow
