#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// SHA-256 of the text's bytes as 64 lower-case hex characters.
std::string sha256_hex(std::string_view text);

}  // namespace kestrow
