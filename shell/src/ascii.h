// ASCII-only text rules shared by the parsers: case folding and plain decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// A-Z become a-z; every other byte, non-ASCII included, stays as it is.
std::string ascii_lower(std::string_view text);

// ASCII decimal digits with an optional leading "+": nothing when empty, for any other
// character, or when the value is above `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace kestrow
