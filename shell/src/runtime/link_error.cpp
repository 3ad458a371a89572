/*
 * Maps each error kind to its name and optional wire code through a table indexed by the enum
 * value, and builds the display text from those two.
 */
#include "runtime/link_error.h"

#include <array>

namespace kestrow {
namespace {

struct Row {
  std::string_view name;
  std::string_view code;
};

// The rows must follow the order of LinkError::Kind, because row() indexes by the enum value; the
// 13 rows match its 13 kinds. An empty code marks a kind that has no wire code.
constexpr std::array<Row, 13> kRows{{
    {"ContractVersion", "RVX-CONTRACT-VERSION"},
    {"BindingMismatch", "RVX-BINDING-MISMATCH"},
    {"PairingThrottled", "RVX-PAIRING-THROTTLED"},
    {"LinkNotPaired", "RVX-LINK-NOT-PAIRED"},
    {"LinkOffline", "RVX-LINK-OFFLINE"},
    {"LinkRevoked", "RVX-LINK-REVOKED"},
    {"KillActive", "RVX-KILL-ACTIVE"},
    {"PairingInvalidCode", ""},
    {"PairingExpired", ""},
    {"PairingNotFound", ""},
    {"Offline", ""},
    {"SequenceGapTimeout", ""},
    {"MalformedMessage", ""},
}};

const Row& row(LinkError::Kind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view LinkError::wire_code() const { return row(kind).code; }

std::string LinkError::debug_form() const {
  std::string out(row(kind).name);
  // Only ContractVersion lists versions: supported {1, 2} gives "ContractVersion { supported: [1,
  // 2] }".
  if (kind == Kind::ContractVersion) {
    out += " { supported: [";
    for (std::size_t i = 0; i < supported.size(); ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(supported[i]);
    }
    out += "] }";
  }
  return out;
}

std::string LinkError::text() const {
  const std::string_view code = wire_code();
  // Offline gives "Offline", while LinkOffline gives "RVX-LINK-OFFLINE: LinkOffline".
  if (code.empty()) return debug_form();
  return std::string(code) + ": " + debug_form();
}

}  // namespace kestrow
