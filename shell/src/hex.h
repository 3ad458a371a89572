#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The value of one hex digit, either letter case; nothing for any other character.
std::optional<std::uint8_t> hex_digit(char c);
// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);
// Accepts either letter case; nothing for odd length or any non-hex character.
std::optional<std::string> from_hex(std::string_view text);

}  // namespace kestrow
