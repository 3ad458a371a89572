#include <gtest/gtest.h>

#include "runtime/link_error.h"

namespace kestrow {
namespace {

using Kind = LinkError::Kind;

TEST(LinkErrorTest, TextsOfEveryVariant) {
  struct Case {
    LinkError error;
    const char* want;
  };
  const Case cases[] = {
      {{Kind::ContractVersion, {1, 2}},
       "RVX-CONTRACT-VERSION: ContractVersion { supported: [1, 2] }"},
      {{Kind::ContractVersion, {}}, "RVX-CONTRACT-VERSION: ContractVersion { supported: [] }"},
      {{Kind::BindingMismatch, {}}, "RVX-BINDING-MISMATCH: BindingMismatch"},
      {{Kind::PairingThrottled, {}}, "RVX-PAIRING-THROTTLED: PairingThrottled"},
      {{Kind::LinkNotPaired, {}}, "RVX-LINK-NOT-PAIRED: LinkNotPaired"},
      {{Kind::LinkOffline, {}}, "RVX-LINK-OFFLINE: LinkOffline"},
      {{Kind::LinkRevoked, {}}, "RVX-LINK-REVOKED: LinkRevoked"},
      {{Kind::KillActive, {}}, "RVX-KILL-ACTIVE: KillActive"},
      {{Kind::PairingInvalidCode, {}}, "PairingInvalidCode"},
      {{Kind::PairingExpired, {}}, "PairingExpired"},
      {{Kind::PairingNotFound, {}}, "PairingNotFound"},
      {{Kind::Offline, {}}, "Offline"},
      {{Kind::SequenceGapTimeout, {}}, "SequenceGapTimeout"},
      {{Kind::MalformedMessage, {}}, "MalformedMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.text(), c.want);
    const auto code = c.error.wire_code();
    if (!code.empty()) {
      EXPECT_EQ(c.error.text(), std::string(code) + ": " + c.error.debug_form());
    } else {
      EXPECT_EQ(c.error.text(), c.error.debug_form());
    }
  }
}

}  // namespace
}  // namespace kestrow
