/*
 * Resolves a function in a system library that is loaded only from the system folder.
 */
#include "platform/system_library_win.h"

namespace kestrow {

FARPROC system_function(const wchar_t* library, const char* function) {
  const HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module == nullptr ? nullptr : ::GetProcAddress(module, function);
}

}  // namespace kestrow
