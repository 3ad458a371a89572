/*
 * Exercises the runtime actions against a web state built around a skeleton link whose credential
 * lives in a temporary home directory. Each test builds state through make_state and drives
 * actions such as begin_pairing, unbind and end_session. It then checks both the returned status
 * view and the link's own snapshot through the raw pointer kept beside the state. Failure cases
 * put a directory where the credential file belongs, so storing or removing it fails with an
 * operating-system error. The digest and pairing-code helpers are checked directly against fixed
 * inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/digest.h"
#include "platform/os_error.h"
#include "runtime/actions.h"
#include "runtime/link.h"
#include "runtime/link_error.h"
#include "runtime/web_state.h"
#include "temp_home.h"
#include "web_state_fixture.h"

namespace kestrow {
namespace {

// Accepts only a present code made of exactly six decimal digits; an absent code fails.
bool six_digits(const std::optional<std::string>& code) {
  return code && std::regex_match(*code, std::regex("[0-9]{6}"));
}

TEST(DigestTest, Sha256HexOfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only the first twelve hex digits count: in the first row the trailing ffff is ignored, and 0 mod
// 1,000,000 pads to "000000".
TEST(PairingCodeTest, FirstTwelveHexDigitsModuloAMillionWithLeadingZeros) {
  struct Case {
    const char* digest;
    const char* want;
  };
  const Case cases[] = {
      {"000000000000ffff", "000000"},
      {"000000001069ffff", "004201"},  // 0x1069 = 4201: leading zeros kept
      {"ffffffffffff0000", "710655"},  // 2^48 - 1 = 281474976710655
      {"00000000000f", "000015"},
      {"00000000000F", "000015"},  // either letter case, as everywhere hex is read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    EXPECT_EQ(pairing_code_from_digest(c.digest), c.want);
  }
}

class RuntimeTest : public testing::TempHome {
 protected:
  // The credential path lies under the test's home, so each test starts with no stored credential.
  std::filesystem::path credential_file() const { return home() / "credential.json"; }

  // The state as assembly would build it, with the link paired when asked.
  std::shared_ptr<Locked<WebState>> make_state(bool paired = false) {
    // Ownership of the link moves into the web state, so link_ is only a borrowed pointer, valid
    // while that state lives within the test.
    auto link = testing::make_test_link(credential_file());
    link_ = link.get();
    if (paired) {
      // Pairing goes through bind, which also writes the credential file, as the later existence
      // check relies on.
      EXPECT_TRUE(link->bind("link-7", "secret-token").ok());
    }
    return testing::make_shared_web_state(std::move(link));
  }

  SkeletonLink* link_ = nullptr;
};

TEST_F(RuntimeTest, FreshStatusInBothJsonForms) {
  auto state = make_state();
  const StatusView view = read_status(*state);
  // The declared form keeps fields in declaration order, while the JSON value dumps its keys
  // alphabetically, so the two strings differ only in order.
  EXPECT_EQ(status_json_declared(view),
            R"({"version":"0.2.0","paired":false,"link_id":null,"pending_code":null,)"
            R"("pending_expires_at":null,"session_active":false,"update_verdict":"not_checked"})");
  EXPECT_EQ(status_json_value(view).dump(),
            R"({"link_id":null,"paired":false,"pending_code":null,"pending_expires_at":null,)"
            R"("session_active":false,"update_verdict":"not_checked","version":"0.2.0"})");
}

TEST_F(RuntimeTest, VerdictCodes) {
  using K = UpdateVerdict::Kind;
  EXPECT_EQ(verdict_code(std::nullopt), "not_checked");
  EXPECT_EQ(verdict_code(UpdateVerdict{K::Forced, "9"}), "forced");
  EXPECT_EQ(verdict_code(UpdateVerdict{K::Available, "9"}), "available");
  EXPECT_EQ(verdict_code(UpdateVerdict{K::UpToDate, ""}), "up_to_date");
  EXPECT_EQ(verdict_code(UpdateVerdict{K::Ahead, ""}), "ahead");
}

TEST_F(RuntimeTest, BeginPairingIssuesAFreshCodeAndOfferEachTime) {
  auto state = make_state();
  auto first = begin_pairing(*state);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(six_digits(first->pending_code));
  // The expiry stays empty until the link is given a pairing state, as BindAndSetLinkState shows
  // with 1234.
  EXPECT_FALSE(first->pending_expires_at);
  EXPECT_FALSE(first->paired);
  const auto first_offer = link_->snapshot().offer;
  ASSERT_TRUE(first_offer);

  auto second = begin_pairing(*state);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(read_status(*state).pending_code, second->pending_code);

  const LinkSnapshot snap = link_->snapshot();
  ASSERT_TRUE(snap.offer);
  // A new code from a new seed each time (two equal codes in a row: one chance in a million).
  EXPECT_NE(second->pending_code, first->pending_code);
  EXPECT_NE(snap.offer->nonce, first_offer->nonce);
  EXPECT_NE(snap.offer->code_proof, first_offer->code_proof);
  // The nonce is 64 characters, and the proof is the SHA-256 of code followed by nonce, so a new
  // nonce changes the proof even when a code repeats.
  EXPECT_EQ(snap.offer->nonce.size(), 64u);
  EXPECT_EQ(snap.offer->code_proof, sha256_hex(*second->pending_code + snap.offer->nonce));
  EXPECT_EQ(snap.offer->device_name, "box");
  EXPECT_EQ(snap.offer->build_label, "skeleton-unenrolled");
}

TEST_F(RuntimeTest, BeginPairingOfflineFailsAndChangesNothing) {
  auto state = make_state();
  // Going offline inside the lock makes begin_pairing refuse before it touches the code, the offer
  // or the link.
  state->with([](WebState& s) { s.online = false; });
  const auto before = status_json_declared(read_status(*state));
  auto result = begin_pairing(*state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Offline");
  EXPECT_EQ(status_json_declared(read_status(*state)), before);
  EXPECT_FALSE(link_->snapshot().offer);
}

TEST_F(RuntimeTest, PairedComputerCanStillGetACodeAndUnbindClearsEverything) {
  auto state = make_state(/*paired=*/true);
  ASSERT_TRUE(std::filesystem::exists(credential_file()));
  auto begun = begin_pairing(*state);
  ASSERT_TRUE(begun.ok());
  EXPECT_TRUE(begun->paired);
  EXPECT_EQ(begun->link_id, "link-7");
  EXPECT_TRUE(six_digits(begun->pending_code));

  auto unbound = unbind(*state);
  ASSERT_TRUE(unbound.ok()) << unbound.error();
  EXPECT_FALSE(unbound->paired);
  EXPECT_FALSE(unbound->link_id);
  EXPECT_FALSE(unbound->pending_code);
  EXPECT_FALSE(link_->snapshot().offer);
  // Unbinding deletes the credential file as well as clearing the link id, code and offer.
  EXPECT_FALSE(std::filesystem::exists(credential_file()));

  EXPECT_TRUE(unbind(*state).ok()) << "unbinding an unpaired computer succeeds";
}

TEST_F(RuntimeTest, UnbindThatCannotDeleteTheFileKeepsTheLink) {
  auto state = make_state(/*paired=*/true);
  ASSERT_TRUE(begin_pairing(*state).ok());
  // Replacing the credential file with a directory makes its removal fail with a known OS error,
  // whose text ends the expected message.
  std::filesystem::remove(credential_file());
  std::filesystem::create_directory(credential_file());

  auto result = unbind(*state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "store error: remove " + credential_file().string() + ": " +
                                os_error_text(testing::directory_in_the_way_error()));
  // The link stays paired and keeps its code, yet the offer is already gone, so unbind drops the
  // offer before it tries the file.
  const StatusView after = read_status(*state);
  EXPECT_TRUE(after.paired);
  EXPECT_TRUE(after.pending_code);
  EXPECT_FALSE(link_->snapshot().offer) << "the offer is discarded first";
}

TEST_F(RuntimeTest, EndSessionAlwaysLeavesNoSession) {
  auto state = make_state();
  // end_session reports no session whether or not one was active, and calling it twice gives the
  // same result.
  state->with([](WebState& s) { s.session_active = true; });
  EXPECT_FALSE(end_session(*state).session_active);
  EXPECT_FALSE(end_session(*state).session_active);
}

TEST_F(RuntimeTest, BindAndSetLinkState) {
  auto state = make_state();
  ASSERT_TRUE(begin_pairing(*state).ok());
  const auto offer = link_->snapshot().offer;
  // Binding directly on the link inside the lock stands for a pairing completed elsewhere; it
  // clears the pending code but keeps the offer.
  state->with([](WebState& s) { ASSERT_TRUE(s.link->bind("L1", "tok").ok()); });
  LinkSnapshot snap = link_->snapshot();
  EXPECT_TRUE(snap.paired);
  EXPECT_EQ(snap.link_id, "L1");
  EXPECT_FALSE(snap.pending_code);
  ASSERT_TRUE(snap.offer);
  EXPECT_EQ(snap.offer->nonce, offer->nonce) << "bind keeps the offer";

  // A LinkPairing state unpairs the link, drops the link id and carries its expiry into both the
  // snapshot and the status view.
  link_->set_link_state(LinkPairing{"ref", 1234});
  snap = link_->snapshot();
  EXPECT_FALSE(snap.paired);
  EXPECT_EQ(snap.pending_expires_at, 1234);
  EXPECT_FALSE(snap.link_id);
  EXPECT_EQ(read_status(*state).pending_expires_at, 1234);
}

TEST_F(RuntimeTest, BindReportsTheStoreError) {
  auto state = make_state();
  // A directory at the credential path makes the write fail, so bind returns the store error and
  // leaves the link unpaired.
  std::filesystem::create_directory(credential_file());
  const Result<void> bound = link_->bind("L1", "tok");
  ASSERT_FALSE(bound.ok());
  EXPECT_TRUE(bound.error().starts_with("store error: write " + credential_file().string() + ": "))
      << bound.error();
  EXPECT_FALSE(link_->snapshot().paired);
}

}  // namespace
}  // namespace kestrow
