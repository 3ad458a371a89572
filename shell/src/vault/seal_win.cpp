// Sealing to the Windows user with the data-protection API (user scope, never any prompt).
#include <windows.h>

#include <wincrypt.h>

#include <optional>
#include <string>

#include "platform/system_library_win.h"
#include "vault/seal.h"

namespace kestrow {
namespace {

// The data-protection calls, loaded from the system folder at the first seal or unseal.
struct DataProtection {
  decltype(::CryptProtectData)* protect = nullptr;
  decltype(::CryptUnprotectData)* unprotect = nullptr;
};

const DataProtection& data_protection() {
  static const DataProtection loaded{
      system_function<decltype(::CryptProtectData)>(L"crypt32.dll", "CryptProtectData"),
      system_function<decltype(::CryptUnprotectData)>(L"crypt32.dll", "CryptUnprotectData")};
  return loaded;
}

std::optional<std::string> call(std::string_view input, bool protect) {
  // The API takes a 32-bit length.
  if (input.size() > MAXDWORD) return std::nullopt;
  const DataProtection& api = data_protection();
  if (api.protect == nullptr || api.unprotect == nullptr) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(input.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB out{0, nullptr};
  const BOOL done =
      protect
          ? api.protect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
          : api.unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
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
