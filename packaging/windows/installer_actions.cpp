// The installer's own steps for what Windows Installer cannot do from its tables, run from the
// package's Binary table (cmake/windows-installer.cmake). Plain Win32 and no C++ library, so
// that they add kilobytes, not a megabyte, to the package; the installer test checks them.
#include <windows.h>
// Windows headers that need the one above first.
#include <msiquery.h>
#include <tlhelp32.h>

#include "desktop/win32/run_entry_win.h"

namespace {

using kestrow::desktop::kApprovedKey;
using kestrow::desktop::kRunKey;
using kestrow::desktop::kRunValueName;

constexpr wchar_t kProgramName[] = L"kestrow.exe";

bool removed(LSTATUS status) {
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ||
         status == ERROR_PATH_NOT_FOUND;
}

bool same_path(const wchar_t* a, const wchar_t* b) {
  return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Whether a Run value's command starts the program at `program`: its first word, quoted as the
// program writes it, names that file. Windows paths compare without regard to letter case.
bool names_program(wchar_t* command, const wchar_t* program) {
  if (command[0] != L'"') return false;
  wchar_t* end = command + 1;
  while (*end != L'\0' && *end != L'"') ++end;
  if (*end != L'"') return false;
  *end = L'\0';
  return same_path(command + 1, program);
}

}  // namespace

// The program registers itself in the user's Run key on its first windowed start
// (app/src/desktop/win32/autostart_win.cpp), so Windows Installer never wrote that value and would
// leave it behind, pointing at a deleted program. This removes the value and its startup-apps
// approval, but only when the value starts the installed kestrow.exe: a value of the same name
// that starts another program (another copy, or something else entirely) is not this package's
// to remove. The installed program's path comes as the action's data (set by the package from
// INSTALLDIR), as a deferred action reads no other property. A failure shows in the installer's
// log through the return code; the package lets the uninstall go on.
extern "C" __declspec(dllexport) UINT __stdcall RemoveStartAtSignIn(MSIHANDLE session) {
  wchar_t program[MAX_PATH];
  DWORD size = MAX_PATH;
  if (::MsiGetPropertyW(session, L"CustomActionData", program, &size) != ERROR_SUCCESS ||
      size == 0) {
    return ERROR_INSTALL_FAILURE;
  }
  // Longer than any command naming the program: a longer value is not its entry.
  wchar_t command[2 * MAX_PATH];
  DWORD bytes = sizeof command;
  const LSTATUS read = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, RRF_RT_REG_SZ,
                                      nullptr, command, &bytes);
  if (read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND || read == ERROR_MORE_DATA ||
      read == ERROR_UNSUPPORTED_TYPE) {
    return ERROR_SUCCESS;
  }
  if (read != ERROR_SUCCESS) return ERROR_INSTALL_FAILURE;
  if (!names_program(command, program)) return ERROR_SUCCESS;
  const bool run = removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName));
  const bool approval =
      removed(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kRunValueName));
  return run && approval ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

// Kestrow lives in the tray from sign-in on, so it usually runs when it is removed or replaced;
// a running program's file cannot be deleted, and would stay until the next restart. This ends
// every process of the installed kestrow.exe that the user may end. The program has no request
// to quit from outside, and its files are written whole or not at all, so ending it is safe.
extern "C" __declspec(dllexport) UINT __stdcall CloseKestrow(MSIHANDLE session) {
  wchar_t program[MAX_PATH];
  DWORD size = MAX_PATH;
  if (::MsiGetPropertyW(session, L"INSTALLDIR", program, &size) != ERROR_SUCCESS ||
      size + ARRAYSIZE(kProgramName) > MAX_PATH) {
    return ERROR_INSTALL_FAILURE;
  }
  ::lstrcatW(program, kProgramName);

  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ERROR_INSTALL_FAILURE;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (!same_path(entry.szExeFile, kProgramName)) continue;
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID);
    if (process == nullptr) continue;  // another user's, or already gone
    wchar_t image[MAX_PATH];
    DWORD length = MAX_PATH;
    if (::QueryFullProcessImageNameW(process, 0, image, &length) != 0 &&
        same_path(image, program) && ::TerminateProcess(process, 1) != 0) {
      ::WaitForSingleObject(process, 5000);
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return ERROR_SUCCESS;
}
