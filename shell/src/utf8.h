#pragma once

#include <string>
#include <string_view>

namespace kestrow {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence (maximal subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode characters in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Byte length of the Unicode White_Space character starting at text[pos] in valid UTF-8, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t pos);

// Removes Unicode White_Space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kestrow
