/*
 * Turns a Windows error code into the system's UTF-8 message text followed by "(os error N)".
 * Trailing line breaks and blanks are stripped, and "Unknown error N" is used when the system has
 * no text or the conversion fails.
 */
#include <windows.h>

#include <string>

#include "platform/os_error.h"
#include "platform/utf16_win.h"

namespace kestrow {

std::string os_error_text(int code) {
  const DWORD id = static_cast<DWORD>(code);
  wchar_t* buffer = nullptr;
  // Language 0 lets the system choose the language. The allocated buffer is freed with LocalFree
  // below on every path.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, id, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, length);
    // System messages end in a line break (and sometimes blanks before it).
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    text = to_utf8(message).value_or(std::string());
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(id);
  return text + " (os error " + std::to_string(id) + ")";
}

std::string last_os_error() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace kestrow
