// Sealing to the OS user: an opaque blob that only the same user can open again.
// Bytes are carried in std::string. Every failure yields nothing, with no detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

std::optional<std::string> seal(std::string_view plain);
std::optional<std::string> unseal(std::string_view blob);

// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);
// Accepts either letter case; nothing for odd length or any non-hex character.
std::optional<std::string> from_hex(std::string_view text);

// Hex form of the sealed blob; nothing when sealing fails or yields an empty blob.
std::optional<std::string> seal_to_hex(std::string_view plain);
// Decodes, unseals and checks UTF-8; nothing when any step fails.
std::optional<std::string> unseal_hex(std::string_view hex);

}  // namespace kestrow
