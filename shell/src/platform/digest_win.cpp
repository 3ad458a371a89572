// SHA-256 through Windows CNG.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "console.h"
#include "hex.h"
#include "platform/digest.h"
#include "platform/system_library_win.h"

namespace kestrow {
namespace {

bool ok(NTSTATUS status) { return status >= 0; }

// CNG's hashing, loaded from the system folder when the first digest is made (at the first
// pairing), and its SHA-256 provider, opened once and kept for the life of the process: CNG allows
// one algorithm handle to be used from many threads. (The BCRYPT_SHA256_ALG_HANDLE pseudo-handle
// would spare the provider, but the mingw-w64 headers here lack it.)
struct Sha256 {
  decltype(::BCryptCreateHash)* create = nullptr;
  decltype(::BCryptHashData)* data = nullptr;
  decltype(::BCryptFinishHash)* finish = nullptr;
  decltype(::BCryptDestroyHash)* destroy = nullptr;
  BCRYPT_ALG_HANDLE provider = nullptr;
};

const Sha256* sha256() {
  static const Sha256 loaded = [] {
    constexpr const wchar_t* kLibrary = L"bcrypt.dll";
    const auto open = system_function<decltype(::BCryptOpenAlgorithmProvider)>(
        kLibrary, "BCryptOpenAlgorithmProvider");
    Sha256 cng{
        .create = system_function<decltype(::BCryptCreateHash)>(kLibrary, "BCryptCreateHash"),
        .data = system_function<decltype(::BCryptHashData)>(kLibrary, "BCryptHashData"),
        .finish = system_function<decltype(::BCryptFinishHash)>(kLibrary, "BCryptFinishHash"),
        .destroy = system_function<decltype(::BCryptDestroyHash)>(kLibrary, "BCryptDestroyHash"),
    };
    if (open == nullptr || cng.create == nullptr || cng.data == nullptr || cng.finish == nullptr ||
        cng.destroy == nullptr || !ok(open(&cng.provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      cng.provider = nullptr;
    }
    return cng;
  }();
  return loaded.provider != nullptr ? &loaded : nullptr;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = false;
  if (const Sha256* cng = sha256();
      cng != nullptr && ok(cng->create(cng->provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    done = true;
    for (std::string_view rest = text; done && !rest.empty();) {
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
      done =
          ok(cng->data(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0));
      rest.remove_prefix(chunk);
    }
    done = done && ok(cng->finish(hash, digest, sizeof digest, 0));
    cng->destroy(hash);
  }
  // The system's own hash provider missing is not something the program can go on without.
  if (!done) fatal("SHA-256 is not available from the system", 101);

  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kestrow
