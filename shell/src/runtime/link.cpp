/*
 * Keeps this computer's pairing state without any network. begin_pairing derives a six-digit code
 * and an offer from SHA-256 digests of a seed built from wall-clock nanoseconds, the process id
 * and a counter. bind saves a credential and marks the link paired, and unbind clears the store
 * and returns to unpaired. snapshot copies the state, the code and the offer for the status view.
 * The token is handed only to the store; no member keeps it.
 */
#include "runtime/link.h"

#include <chrono>

#include "hex.h"
#include "platform/digest.h"
#include "platform/process.h"
#include "runtime/link_error.h"

namespace kestrow {
namespace {

std::uint64_t wall_clock_nanos() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

bool is_six_digits(std::string_view code) {
  if (code.size() != 6) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// A digest starting with "00000000000f" gives 15, then "000015". Non-hex characters count as 0,
// and twelve hex digits fit in 48 bits, so the value cannot overflow.
std::string pairing_code_from_digest(std::string_view hex_digest) {
  std::uint64_t value = 0;
  for (const char c : hex_digest.substr(0, 12)) {
    value = value * 16 + hex_digit(c).value_or(0);
  }
  std::string code = std::to_string(value % 1000000);
  // Left-pads with zeros; the value modulo 1000000 has at most six digits.
  return std::string(6 - code.size(), '0') + code;
}

SkeletonLink::SkeletonLink(std::string device_name, LinkState state,
                           std::unique_ptr<CredentialStore> store)
    : device_name_(std::move(device_name)), state_(std::move(state)), store_(std::move(store)) {}

LinkSnapshot SkeletonLink::snapshot() const {
  LinkSnapshot snap;
  if (const auto* pairing = std::get_if<LinkPairing>(&state_)) {
    snap.pending_expires_at = pairing->expires_at;
  }
  if (const auto* paired = std::get_if<LinkPaired>(&state_)) {
    snap.link_id = paired->link_id;
    snap.paired = true;
  }
  snap.pending_code = pending_code_;
  snap.offer = offer_;
  return snap;
}

// The counter is bumped before each use, so the code seed and the nonce seed differ even when the
// clock reads the same.
std::string SkeletonLink::seed_text() {
  return std::to_string(wall_clock_nanos()) + ":" + std::to_string(process_id()) + ":" +
         std::to_string(pairing_counter_);
}

Result<void> SkeletonLink::begin_pairing(bool online) {
  if (!online) return fail(LinkError{LinkError::Kind::Offline, {}}.text());
  ++pairing_counter_;
  std::string code = pairing_code_from_digest(sha256_hex(seed_text()));
  // On failure the previous code and offer stay, because both are replaced only after this check.
  if (!is_six_digits(code)) return fail(LinkError{LinkError::Kind::MalformedMessage, {}}.text());
  ++pairing_counter_;
  std::string nonce = sha256_hex(seed_text());
  // The offer carries a hash that binds the code to the nonce, not the code itself; the code stays
  // in pending_code_ for the snapshot.
  std::string proof = sha256_hex(code + nonce);
  pending_code_ = std::move(code);
  offer_ = PairingOffer{std::move(proof), std::move(nonce), device_name_, build_label_};
  return {};
}

void SkeletonLink::set_link_state(LinkState state) { state_ = std::move(state); }

// The credential is saved before any state changes, so a store failure leaves the link and its
// pending code as they were.
Result<void> SkeletonLink::bind(std::string_view link_id, std::string_view token) {
  if (auto saved = store_->save_credential(Credential{std::string(link_id), std::string(token)});
      !saved) {
    return fail("store error: " + saved.error());
  }
  pending_code_.reset();
  state_ = LinkPaired{std::string(link_id)};
  return {};
}

Result<void> SkeletonLink::unbind() {
  // The offer is dropped even when clearing the store fails, while the pending code and the paired
  // state survive that failure.
  offer_.reset();
  if (auto cleared = store_->clear(); !cleared) return fail("store error: " + cleared.error());
  pending_code_.reset();
  state_ = LinkUnpaired{};
  return {};
}

}  // namespace kestrow
