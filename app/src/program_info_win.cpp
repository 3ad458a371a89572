// --help and --version from a windowed-subsystem program: to a redirected standard output when
// there is one, else to the console it was started from, else in a message box.
#include <windows.h>

#include <string>

#include "platform/utf16_win.h"
#include "program_info.h"

namespace kestrow {
namespace {

bool is_output(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

bool write_all(HANDLE handle, const std::string& text) {
  DWORD console_mode = 0;
  if (GetConsoleMode(handle, &console_mode)) {
    // A console takes UTF-16 whatever its code page.
    const std::wstring wide = to_utf16(text);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
           0;
  }
  DWORD written = 0;
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}

}  // namespace

int show_info(InfoRequest request) {
  std::string text = request == InfoRequest::kVersion ? version_text() + "\n"
                                                      : help_text("%LOCALAPPDATA%\\kestrow");
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_output(out) && write_all(out, text)) return 0;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      // The prompt was already printed when the program started: begin on a line of its own.
      const bool written = write_all(console, "\r\n" + text);
      CloseHandle(console);
      if (written) return 0;
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  MessageBoxW(nullptr, to_utf16(text).c_str(), L"Kestrow", MB_OK | MB_ICONINFORMATION);
  return 0;
}

}  // namespace kestrow
