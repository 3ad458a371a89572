// Start at sign-in on Windows: a value in the user's Run key. The user can switch the entry off
// in the system's startup-apps list, which records that under StartupApproved\Run; such an
// entry is registered but not active, and reads as off.
#include <windows.h>

#include <string>
#include <vector>

#include "autostart.h"
#include "platform/os_error.h"
#include "run_entry_win.h"

namespace kestrow::desktop {
namespace {

namespace fs = std::filesystem;

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

Error reg_fail(const char* what, LSTATUS status) {
  return fail(std::string(what) + ": " + os_error_text(static_cast<int>(status)));
}

bool missing(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// The first byte of an approval value is even when the entry is allowed to run, odd when the
// user switched it off (02 and 03 in practice); no value means allowed.
Result<bool> approved() {
  Key key;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_QUERY_VALUE, key.out());
  if (missing(status)) return true;
  if (status != ERROR_SUCCESS) return reg_fail("open startup approval", status);
  std::vector<BYTE> data(64);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  status = ::RegQueryValueExW(key.get(), kRunValueName, nullptr, &type, data.data(), &size);
  if (missing(status)) return true;
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    return reg_fail("read startup approval", status);
  }
  if (type != REG_BINARY || size == 0) return true;
  return (data[0] & 1) == 0;
}

class RunKeyAutostart final : public AutostartControl {
 public:
  explicit RunKeyAutostart(fs::path program) : program_(std::move(program)) {}

  Result<bool> enabled() override {
    Key key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.out());
    if (missing(status)) return false;
    if (status != ERROR_SUCCESS) return reg_fail("open Run key", status);
    status = ::RegQueryValueExW(key.get(), kRunValueName, nullptr, nullptr, nullptr, nullptr);
    if (missing(status)) return false;
    if (status != ERROR_SUCCESS) return reg_fail("read Run value", status);
    return approved();
  }

  Result<void> set_enabled(bool on) override {
    // A switch-off recorded by the system would keep a fresh registration inactive; the
    // user's choice in Kestrow is the newer one, so it goes either way.
    if (const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kRunValueName);
        status != ERROR_SUCCESS && !missing(status)) {
      return reg_fail("remove startup approval", status);
    }
    if (!on) {
      const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName);
      if (status != ERROR_SUCCESS && !missing(status)) return reg_fail("remove Run value", status);
      return {};
    }
    Key key;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                       nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return reg_fail("open Run key", status);
    // Quoted, so a path with blanks stays one program name.
    const std::wstring command = L"\"" + program_.wstring() + L"\" --minimized";
    status = ::RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return reg_fail("write Run value", status);
    return {};
  }

 private:
  fs::path program_;
};

}  // namespace

std::unique_ptr<AutostartControl> make_autostart(const fs::path& program) {
  return std::make_unique<RunKeyAutostart>(program);
}

}  // namespace kestrow::desktop
