/*
 * Checks, for every LinkError kind, its three renderings: the wire code, the debug form and the
 * text. Kinds that have a wire code render their text as the code, a colon and the debug form.
 * Kinds without a wire code have an empty code, and their text equals the debug form.
 */
#include <gtest/gtest.h>

#include "runtime/link_error.h"

namespace kestrow {
namespace {

using Kind = LinkError::Kind;

TEST(LinkErrorTest, CodesDebugFormsAndTextsOfEveryVariant) {
  // One row per variant: the error to render and the three strings it must produce.
  struct Case {
    LinkError error;
    const char* code;
    const char* debug;
    const char* text;
  };
  // ContractVersion appears twice, so the debug form is checked both with listed versions and with
  // none, which prints as an empty bracket pair.
  const Case cases[] = {
      {{Kind::ContractVersion, {1, 2}},
       "RVX-CONTRACT-VERSION",
       "ContractVersion { supported: [1, 2] }",
       "RVX-CONTRACT-VERSION: ContractVersion { supported: [1, 2] }"},
      {{Kind::ContractVersion, {}},
       "RVX-CONTRACT-VERSION",
       "ContractVersion { supported: [] }",
       "RVX-CONTRACT-VERSION: ContractVersion { supported: [] }"},
      {{Kind::BindingMismatch, {}},
       "RVX-BINDING-MISMATCH",
       "BindingMismatch",
       "RVX-BINDING-MISMATCH: BindingMismatch"},
      {{Kind::PairingThrottled, {}},
       "RVX-PAIRING-THROTTLED",
       "PairingThrottled",
       "RVX-PAIRING-THROTTLED: PairingThrottled"},
      {{Kind::LinkNotPaired, {}},
       "RVX-LINK-NOT-PAIRED",
       "LinkNotPaired",
       "RVX-LINK-NOT-PAIRED: LinkNotPaired"},
      {{Kind::LinkOffline, {}}, "RVX-LINK-OFFLINE", "LinkOffline", "RVX-LINK-OFFLINE: LinkOffline"},
      {{Kind::LinkRevoked, {}}, "RVX-LINK-REVOKED", "LinkRevoked", "RVX-LINK-REVOKED: LinkRevoked"},
      {{Kind::KillActive, {}}, "RVX-KILL-ACTIVE", "KillActive", "RVX-KILL-ACTIVE: KillActive"},
      {{Kind::PairingInvalidCode, {}}, "", "PairingInvalidCode", "PairingInvalidCode"},
      {{Kind::PairingExpired, {}}, "", "PairingExpired", "PairingExpired"},
      {{Kind::PairingNotFound, {}}, "", "PairingNotFound", "PairingNotFound"},
      {{Kind::Offline, {}}, "", "Offline", "Offline"},
      {{Kind::SequenceGapTimeout, {}}, "", "SequenceGapTimeout", "SequenceGapTimeout"},
      {{Kind::MalformedMessage, {}}, "", "MalformedMessage", "MalformedMessage"},
  };
  for (const auto& c : cases) {
    // The text labels the failing row, since the rows share no other name.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.wire_code(), c.code);
    EXPECT_EQ(c.error.debug_form(), c.debug);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
}  // namespace kestrow
