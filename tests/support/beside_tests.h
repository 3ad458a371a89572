// Files the build puts beside the test programs, kestrow.exe among them, as installed.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace kestrow::testing {

inline std::filesystem::path beside_tests(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return std::filesystem::path(self).parent_path() / name;
}

}  // namespace kestrow::testing
