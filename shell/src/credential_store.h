// The link credential and named session values, persisted in credential.json with every
// secret sealed. The store keeps only sealed forms in memory and unseals on each read.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrow {

struct Credential {
  std::string link_id;
  std::string token;  // plain when handed to or returned from the store
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<void> save_credential(const Credential& credential) = 0;
  virtual std::optional<Credential> load_credential() = 0;
  virtual Result<void> put_session_value(std::string_view name, std::string_view value) = 0;
  virtual std::optional<std::string> get_session_value(std::string_view name) = 0;
  virtual Result<void> clear() = 0;
};

// Never fails: a missing or unreadable file gives an empty store.
std::unique_ptr<CredentialStore> open_credential_store(std::filesystem::path file);

}  // namespace kestrow
