#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);
// Accepts either letter case; nothing for odd length or any non-hex character.
std::optional<std::string> from_hex(std::string_view text);

}  // namespace kestrow
