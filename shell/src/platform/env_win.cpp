#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/utf16_win.h"

namespace kestrow {

// Read from the process environment block as UTF-16; Windows matches names without regard to
// letter case. A value with an unpaired surrogate is not Unicode text and counts as not set.
std::optional<std::string> env_var(const char* name) {
  const std::wstring wide_name = to_utf16(name);
  if (wide_name.empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "missing" and "empty": only the error code tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return to_utf8(value);
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

}  // namespace kestrow
