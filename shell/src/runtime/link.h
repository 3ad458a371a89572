// The link object: this computer's pairing state. It holds no connection to any remote
// service; it issues pairing codes, forgets the credential on unbind and reports its state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "credential_store.h"
#include "result.h"

namespace kestrow {

struct PairingOffer {
  std::string code_proof;  // sha256_hex(code + nonce)
  std::string nonce;       // sha256_hex(seed text)
  std::string device_name;
  std::string build_label;
};

struct LinkUnpaired {};
struct LinkPairing {
  std::string reference;
  std::int64_t expires_at = 0;
};
struct LinkPaired {
  std::string link_id;
};
using LinkState = std::variant<LinkUnpaired, LinkPairing, LinkPaired>;

struct LinkSnapshot {
  std::optional<std::int64_t> pending_expires_at;
  std::optional<std::string> link_id;
  std::optional<std::string> pending_code;
  std::optional<PairingOffer> offer;
  bool paired = false;
};

class LinkClient {
 public:
  virtual ~LinkClient() = default;
  virtual LinkSnapshot snapshot() const = 0;
  virtual Result<void> begin_pairing(bool online) = 0;
  virtual void set_link_state(LinkState state) = 0;
  virtual Result<void> bind(std::string_view link_id, std::string_view token) = 0;
  virtual Result<void> unbind() = 0;
};

inline constexpr std::string_view kBuildLabel = "skeleton-unenrolled";

class SkeletonLink final : public LinkClient {
 public:
  SkeletonLink(std::string device_name, LinkState state, std::unique_ptr<CredentialStore> store);

  LinkSnapshot snapshot() const override;
  Result<void> begin_pairing(bool online) override;
  void set_link_state(LinkState state) override;
  Result<void> bind(std::string_view link_id, std::string_view token) override;
  Result<void> unbind() override;

 private:
  std::string seed_text();

  std::string device_name_;
  std::string build_label_{kBuildLabel};
  std::optional<std::string> pending_code_;
  LinkState state_;
  std::unique_ptr<CredentialStore> store_;
  std::uint64_t pairing_counter_ = 0;
  std::optional<PairingOffer> offer_;
};

// Six decimal digits from the first 12 hex characters of a digest, modulo 1000000.
std::string pairing_code_from_digest(std::string_view hex_digest);

}  // namespace kestrow
