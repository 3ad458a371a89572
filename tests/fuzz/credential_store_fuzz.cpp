// The credential file as found on disk: the store opens it, reads it, and writes back what it
// kept, which must read again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "credential_store.h"
#include "fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kestrow;
  const auto file = fuzz::fuzz_home() / "credential.json";
  fuzz::put_file(file, data, size);
  auto store = open_credential_store(file);
  const auto credential = store->load_credential();
  const auto value = store->get_session_value("name");
  if (!store->put_session_value("fuzz", "value")) std::abort();

  auto again = open_credential_store(file);
  const auto credential_again = again->load_credential();
  if (credential.has_value() != credential_again.has_value()) std::abort();
  if (credential && (credential->link_id != credential_again->link_id ||
                     credential->token != credential_again->token)) {
    std::abort();
  }
  if (again->get_session_value("name") != value) std::abort();
  if (again->get_session_value("fuzz") != "value") std::abort();
  return 0;
}
