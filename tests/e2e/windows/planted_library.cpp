// Stands in for a library planted beside kestrow.exe under the name of a system library: loading
// it leaves a mark (the file KESTROW_PLANTED_MARK names), and it has none of the real one's
// functions.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t mark[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"KESTROW_PLANTED_MARK", mark, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  const HANDLE file =
      ::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}
