/*
 * Converts between UTF-8 and UTF-16 with two calls each: the first measures the output and the
 * second fills a buffer of exactly that size.
 */
#include <windows.h>

#include <climits>

#include "platform/utf16_win.h"

namespace kestrow {

std::wstring to_utf16(std::string_view utf8) {
  // Empty input and input longer than the int length the call accepts both give an empty string,
  // as does a failed measurement.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  // Handled first because a length of 0 would give an n of 0, which the check below would take as
  // failure.
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(utf16.size());
  // WC_ERR_INVALID_CHARS: fail on an unpaired surrogate instead of replacing it.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), n, nullptr,
                        nullptr);
  return out;
}

}  // namespace kestrow
