// Unsealing hostile hex, and sealing round trips with the same key.
// First byte: 0 unseals the rest as hex; 1 seals the rest and reads it back; 2 seals the rest,
// changes one byte of the blob and expects the change to be caught.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "utf8.h"
#include "vault/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kestrow;
  (void)fuzz::fuzz_home();  // the sealing key lives in its data directory
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)unseal_hex(rest);
      break;
    case 1: {
      const auto hex = seal_to_hex(rest);
      if (!hex) std::abort();
      const auto back = unseal_hex(*hex);
      // Plaintext that is not UTF-8 never comes back as text.
      if (is_valid_utf8(rest) ? back != rest : back.has_value()) std::abort();
      break;
    }
    case 2: {
      auto blob = seal(rest);
      if (!blob || blob->empty()) std::abort();
      const std::size_t at = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % blob->size();
      (*blob)[at] = static_cast<char>((*blob)[at] ^ 0x01);
      if (unseal_hex(to_hex(*blob))) std::abort();
      break;
    }
  }
  return 0;
}
