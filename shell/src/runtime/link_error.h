// The link layer's errors. They never travel as structures: callers see only their text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct LinkError {
  enum class Kind {
    ContractVersion,
    BindingMismatch,
    PairingThrottled,
    LinkNotPaired,
    LinkOffline,
    LinkRevoked,
    KillActive,
    PairingInvalidCode,
    PairingExpired,
    PairingNotFound,
    Offline,
    SequenceGapTimeout,
    MalformedMessage,
  };

  Kind kind;
  std::vector<std::uint32_t> supported;  // ContractVersion only

  // "RVX-..." for the coded variants, empty for the others.
  std::string_view wire_code() const;
  // The variant name, with its list for ContractVersion; always one line.
  std::string debug_form() const;
  // The display text: "<code>: <debug form>", or the debug form alone.
  std::string text() const;
};

}  // namespace kestrow
