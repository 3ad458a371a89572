// Sealing to the Windows user with the data-protection API (user scope, never any prompt).
#include <windows.h>

#include <wincrypt.h>

#include <optional>
#include <string>

#include "vault/seal.h"

namespace kestrow {
namespace {

std::optional<std::string> call(std::string_view input, bool protect) {
  // The API takes a 32-bit length.
  if (input.size() > MAXDWORD) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(input.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB out{0, nullptr};
  const BOOL done = protect ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &out)
                            : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                                   CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!done || out.pbData == nullptr) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);  // may be a secret: do not leave it in freed memory
  ::LocalFree(out.pbData);
  return bytes;
}

}  // namespace

std::optional<std::string> seal(std::string_view plain) { return call(plain, true); }

std::optional<std::string> unseal(std::string_view blob) { return call(blob, false); }

}  // namespace kestrow
