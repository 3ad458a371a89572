// The installer's uninstall step for start at sign-in: the program registers itself in the
// user's Run key on its first windowed start (app/src/desktop/autostart_win.cpp), so Windows
// Installer never wrote that value and would leave it behind, pointing at a deleted program.
// This DLL runs inside the uninstall and removes the value and its startup-apps approval.
// Plain Win32 and no C++ library, so that it adds kilobytes, not a megabyte, to the package;
// the installer test checks that it removes what the program writes.
#include <windows.h>

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"Kestrow";

bool removed(LSTATUS status) {
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ||
         status == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// Called by Windows Installer with the session handle, which is not needed. A failure shows in
// the installer's log through the return code; the package lets the uninstall go on.
extern "C" __declspec(dllexport) UINT __stdcall RemoveStartAtSignIn(unsigned long /*session*/) {
  const bool run = removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName));
  const bool approval = removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName));
  return run && approval ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
