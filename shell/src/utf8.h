#pragma once

#include <string>
#include <string_view>

namespace kestrow {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence (maximal subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode characters in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace kestrow
