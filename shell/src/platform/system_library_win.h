// Functions of Windows' own libraries that the program does not need at start. Each library is
// loaded on first use from the system folder alone: one of the same name planted beside the
// program or in the working directory is never loaded in its place, and a start that never
// needs the library never pays for loading it.
#pragma once

#include <windows.h>

namespace kestrow {

// The address of `function` in the system library `library` (such as L"iphlpapi.dll"), which is
// loaded on the first call and stays loaded; nullptr when either is missing. Callers keep the
// result.
FARPROC system_function(const wchar_t* library, const char* function);

// The same with the function's own type, as decltype(::Name) gives it.
template <typename F>
F* system_function(const wchar_t* library, const char* function) {
  // Through the generic function pointer type: the compiler checks no signature across it.
  return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(system_function(library, function)));
}

}  // namespace kestrow
