// SHA-256 through Windows CNG.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "console.h"
#include "hex.h"
#include "platform/digest.h"

namespace kestrow {
namespace {

bool ok(NTSTATUS status) { return status >= 0; }

// The provider is opened once and kept for the life of the process; CNG allows one algorithm
// handle to be used from many threads. (The BCRYPT_SHA256_ALG_HANDLE pseudo-handle would spare
// this, but the mingw-w64 headers here lack it.)
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!ok(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return provider;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = false;
  if (const BCRYPT_ALG_HANDLE provider = sha256_provider();
      provider != nullptr && ok(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    done = true;
    for (std::string_view rest = text; done && !rest.empty();) {
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
      done = ok(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())),
                                 chunk, 0));
      rest.remove_prefix(chunk);
    }
    done = done && ok(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    ::BCryptDestroyHash(hash);
  }
  // The system's own hash provider missing is not something the program can go on without.
  if (!done) fatal("SHA-256 is not available from the system", 101);

  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kestrow
