/*
 * Computes SHA-256 with libsodium and returns the 32-byte digest as 64 lower-case hex characters.
 */
#include <sodium.h>

#include "hex.h"
#include "platform/digest.h"

namespace kestrow {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kestrow
