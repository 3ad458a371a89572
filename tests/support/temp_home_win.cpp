#include <windows.h>

#include <climits>

#include "temp_home.h"

namespace kestrow::testing {
namespace {

// UTF-8 to UTF-16 where each byte that is not part of valid UTF-8 becomes an unpaired
// surrogate (U+DC00 + byte): a value that is not UTF-8 in a test is then not Unicode text to
// Windows either, which is what the program must treat as unset.
std::wstring to_windows_text(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    wchar_t wide[2];
    const int n = i + length <= text.size()
                      ? ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + i,
                                              static_cast<int>(length), wide, 2)
                      : 0;
    if (n > 0) {
      out.append(wide, static_cast<std::size_t>(n));
      i += length;
    } else {
      out += static_cast<wchar_t>(0xDC00 | lead);
      i += 1;
    }
  }
  return out;
}

std::optional<std::wstring> get(const std::wstring& name) {
  std::wstring value(32768, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n =
      ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(n);
  return value;
}

std::int64_t ticks() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

// Changes the process environment block itself, which is what the program reads.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  const std::wstring wide_name = to_windows_text(name_);
  if (auto old = get(wide_name)) {
    // Kept as raw UTF-16 code units in a byte string, restored exactly.
    old_ = std::string(reinterpret_cast<const char*>(old->data()), old->size() * sizeof(wchar_t));
  }
  if (value) {
    ::SetEnvironmentVariableW(wide_name.c_str(), to_windows_text(*value).c_str());
  } else {
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

ScopedEnv::~ScopedEnv() {
  const std::wstring wide_name = to_windows_text(name_);
  if (old_) {
    const std::wstring old(reinterpret_cast<const wchar_t*>(old_->data()),
                           old_->size() / sizeof(wchar_t));
    ::SetEnvironmentVariableW(wide_name.c_str(), old.c_str());
  } else {
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

std::filesystem::path make_temp_dir() {
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto dir = base / ("kestrow-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(ticks()) + "-" + std::to_string(attempt));
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
  return {};
}

// Opening or deleting a directory as a file is refused with "access denied".
int directory_in_the_way_error() { return ERROR_ACCESS_DENIED; }
bool posix_file_modes() { return false; }
bool other_user_can_be_simulated() { return false; }

}  // namespace kestrow::testing
