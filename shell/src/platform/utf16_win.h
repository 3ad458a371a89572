// UTF-8 <-> UTF-16 for the Windows platform files (Windows' own text is UTF-16).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);

// Nothing when the text holds an unpaired surrogate (not Unicode text).
std::optional<std::string> to_utf8(std::wstring_view utf16);

}  // namespace kestrow
