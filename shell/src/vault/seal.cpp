/*
 * Hex transport over seal and unseal; unsealing also requires UTF-8, so a recovered value can be
 * used as text.
 */
#include <optional>
#include <string>

#include "hex.h"
#include "utf8.h"
#include "vault/seal.h"

namespace kestrow {

std::optional<std::string> seal_to_hex(std::string_view plain) {
  auto blob = seal(plain);
  // Refusing an empty blob matches unseal_hex, which rejects empty hex.
  if (!blob || blob->empty()) return std::nullopt;
  return to_hex(*blob);
}

std::optional<std::string> unseal_hex(std::string_view hex) {
  // An empty blob is never a sealed one.
  if (hex.empty()) return std::nullopt;
  auto blob = from_hex(hex);
  if (!blob) return std::nullopt;
  auto plain = unseal(*blob);
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

}  // namespace kestrow
