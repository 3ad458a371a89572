// Sealing with the Windows data-protection API, through the core's own interfaces.
//
// Not covered here: that a blob sealed by another Windows user does not open. Wine's
// implementation has no per-user key (a blob from one prefix opens in another) and accepts some
// changed header bytes, so under Wine the tests stick to round trips and to tampering with the
// end of the blob, where the integrity check lies.
#include <gtest/gtest.h>

#include <string>

#include "credential_store.h"
#include "temp_home.h"
#include "vault/seal.h"
#include "vault/sealed_dir.h"

namespace kestrow {
namespace {

using testing::read_text;

TEST(DpapiSeal, RoundTripsAnyBytes) {
  const std::string inputs[] = {"token", std::string("\0\x01\xff\xfe", 4), std::string(100000, 'x'),
                                "\xE4\xB8\xAD\xE6\x96\x87"};
  for (const auto& plain : inputs) {
    SCOPED_TRACE(plain.size());
    const auto blob = seal(plain);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->find(plain.substr(0, 16)), std::string::npos) << "plaintext visible in blob";
    EXPECT_EQ(unseal(*blob), plain);
  }
}

TEST(DpapiSeal, SealingTwiceGivesDifferentBlobs) { EXPECT_NE(seal("same"), seal("same")); }

TEST(DpapiSeal, TamperedOrTruncatedBlobsDoNotOpen) {
  const auto blob = seal("the link token");
  ASSERT_TRUE(blob.has_value());
  ASSERT_GT(blob->size(), 40u);
  for (std::size_t from_end = 1; from_end <= 16; ++from_end) {
    SCOPED_TRACE(from_end);
    std::string changed = *blob;
    changed[changed.size() - from_end] ^= 0x01;
    EXPECT_FALSE(unseal(changed).has_value());
  }
  EXPECT_FALSE(unseal(blob->substr(0, blob->size() - 1)).has_value());
  EXPECT_FALSE(unseal("").has_value());
  EXPECT_FALSE(unseal("not a blob at all").has_value());
}

TEST(DpapiSeal, HexFormRoundTripsAndChecksUtf8) {
  const auto hex = seal_to_hex("secret");
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(unseal_hex(*hex), "secret");
  std::string upper = *hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(unseal_hex(upper), "secret");

  const auto not_utf8 = seal_to_hex("\xff\xfe");
  ASSERT_TRUE(not_utf8.has_value());
  EXPECT_FALSE(unseal_hex(*not_utf8).has_value());
}

class DpapiFiles : public testing::TempHome {};

TEST_F(DpapiFiles, SealedTraceFileOpensWithTheSameUser) {
  auto dir = open_sealed_dir(home() / "traces");
  ASSERT_TRUE(dir.ok()) << dir.error();
  ASSERT_TRUE((*dir)->write_sealed("run 7/a:b", "trace bytes").ok());
  ASSERT_TRUE((*dir)->write_sealed("run 7/a:b", "newer trace").ok());  // replaces the file
  const std::string blob = read_text(home() / "traces" / "run_7_a_b.sealed");
  EXPECT_EQ(unseal(blob), "newer trace");
  EXPECT_TRUE(testing::names_starting_with(home() / "traces", "run_7_a_b.sealed.tmp").empty());
}

TEST_F(DpapiFiles, CredentialTokenIsSealedOnDiskAndReadBack) {
  const auto file = home() / "credential.json";
  ASSERT_TRUE(open_credential_store(file)->save_credential({"link-7", "tok-s3cret"}).ok());
  EXPECT_EQ(read_text(file).find("tok-s3cret"), std::string::npos);
  const auto loaded = open_credential_store(file)->load_credential();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->link_id, "link-7");
  EXPECT_EQ(loaded->token, "tok-s3cret");
}

}  // namespace
}  // namespace kestrow
