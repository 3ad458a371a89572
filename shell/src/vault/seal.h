// Sealing to the OS user: an opaque blob that only the same user can open again.
// Bytes are carried in std::string. Every failure yields nothing, with no detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hex.h"

namespace kestrow {

std::optional<std::string> seal(std::string_view plain);
std::optional<std::string> unseal(std::string_view blob);

// Hex form of the sealed blob; nothing when sealing fails or yields an empty blob.
std::optional<std::string> seal_to_hex(std::string_view plain);
// Decodes, unseals and checks UTF-8; nothing when any step fails.
std::optional<std::string> unseal_hex(std::string_view hex);

}  // namespace kestrow
