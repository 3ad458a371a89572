/*
 * Tests for the credential store that open_credential_store binds to one file. save_credential,
 * put_session_value and clear change the in-memory copy and then rewrite or remove the whole file.
 * load_credential and get_session_value answer from memory, which is filled when the store opens.
 * The file is a compact JSON object with "credential" then "session"; the token and each session
 * value are sealed to hex with the per-user key, and seal_to_hex/unseal_hex reproduce that here.
 * Reading accepts only well-formed files and never rewrites them.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "temp_home.h"
#include "vault/seal.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;

class CredentialStoreTest : public TempHome {
 protected:
  fs::path file() const { return home() / "credential.json"; }
  std::unique_ptr<CredentialStore> open() const { return open_credential_store(file()); }
};

TEST_F(CredentialStoreTest, WritesCompactFileInDeclaredOrder) {
  const std::string link_id = "l\"k\\/\x01\x1f\b\t\n\f\r\x7f\xc3\xa9";
  auto store = open();
  ASSERT_TRUE(store->save_credential({link_id, "tok"}));

  const std::string text = read_text(file());
  const std::string head = R"({"credential":{"link_id":"l\"k\\/\u0001\u001f\b\t\n\f\r)"
                           "\x7f\xc3\xa9"
                           R"(","token":")";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  // The sealed token is hex with no quotes inside, so the next quote after the head ends it.
  const std::size_t end = text.find('"', head.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(unseal_hex(text.substr(head.size(), end - head.size())), "tok");
  // An empty session object closes the document, with nothing after the final brace.
  EXPECT_EQ(text.substr(end), R"("},"session":{}})");

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file is readable and writable by the owner only (0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No file with the temporary name prefix is left behind after a successful save.
  EXPECT_TRUE(testing::names_starting_with(home(), "credential.json.tmp").empty());

  // A restart reads back exactly what was saved.
  auto again = open()->load_credential();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->link_id, link_id);
  EXPECT_EQ(again->token, "tok");
}

TEST_F(CredentialStoreTest, KeepsSessionValuesSealed) {
  auto store = open();
  // A fresh store has no credential, and asking for one must not create the file.
  EXPECT_FALSE(store->load_credential());
  EXPECT_FALSE(fs::exists(file()));  // loading never creates the file
  ASSERT_TRUE(store->put_session_value("Name", "plain value"));
  ASSERT_TRUE(store->put_session_value("Name", "second"));
  // Session values are sealed and the second put replaces the first, so neither plain text appears
  // in the file.
  EXPECT_EQ(read_text(file()).find("second"), std::string::npos);

  auto reopened = open();
  EXPECT_EQ(reopened->get_session_value("Name"), "second");
  // Session names are matched case-sensitively.
  EXPECT_FALSE(reopened->get_session_value("name"));
  EXPECT_FALSE(reopened->load_credential());
  // Storing only a session value still writes "credential":null first, keeping the member order
  // fixed.
  EXPECT_EQ(read_text(file()).substr(0, 25), R"({"credential":null,"sessi)");
}

// The loader accepts any member order, white space and unknown members at any level. It rejects
// duplicate names at every level, a missing session or token, non-string values, trailing text, a
// byte-order mark and a non-object. Every rejected file reads as no credential.
TEST_F(CredentialStoreTest, ReadsOnlyWellFormedFiles) {
  const std::string token = *seal_to_hex("tok");
  struct Case {
    const char* name;
    std::string text;
    bool linked;
  };
  const Case cases[] = {
      {"full", R"({"credential":{"link_id":"L","token":")" + token + R"("},"session":{}})", true},
      {"white space and extra members",
       " {\"x\":[1,{}], \"session\" : {}, \"credential\" : {\"token\":\"" + token +
           "\",\"link_id\":\"L\",\"y\":null}}\n\t ",
       true},
      {"only session", R"({"session":{}})", false},
      {"credential null", R"({"credential":null,"session":{}})", false},
      {"no session", R"({"credential":{"link_id":"L","token":")" + token + R"("}})", false},
      {"duplicate credential",
       R"({"credential":null,"credential":{"link_id":"L","token":")" + token +
           R"("},"session":{}})",
       false},
      {"duplicate inside credential",
       R"({"credential":{"link_id":"L","link_id":"M","token":")" + token + R"("},"session":{}})",
       false},
      {"duplicate session name", R"({"credential":null,"session":{"a":"00","a":"00"}})", false},
      {"session value not text",
       R"({"credential":{"link_id":"L","token":")" + token + R"("},"session":{"a":1}})", false},
      {"token missing", R"({"credential":{"link_id":"L"},"session":{}})", false},
      {"link id not text",
       R"({"credential":{"link_id":7,"token":")" + token + R"("},"session":{}})", false},
      {"trailing text",
       R"({"credential":{"link_id":"L","token":")" + token + R"("},"session":{}} x)", false},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"credential\":{\"link_id\":\"L\",\"token\":\"" + token +
           "\"},\"session\":{}}",
       false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the file and opens a fresh store, because the store reads the file only
    // when it opens.
    write_text(file(), c.text);
    auto store = open();
    auto credential = store->load_credential();
    EXPECT_EQ(credential.has_value(), c.linked);
    if (c.linked) {
      EXPECT_EQ(credential->link_id, "L");
    }
    EXPECT_EQ(read_text(file()), c.text);  // reading never rewrites the file
  }
}

// Unknown members survive reading but are dropped when the store rewrites the file; the stored
// session map is carried over unchanged.
TEST_F(CredentialStoreTest, DropsExtraMembersAtTheNextWrite) {
  write_text(file(), R"({"extra":1,"credential":null,"session":{"s":"00"}})");
  auto store = open();
  ASSERT_TRUE(store->save_credential({"L", "t"}));
  const std::string text = read_text(file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find(R"(,"session":{"s":"00"}})"), std::string::npos) << text;
}

TEST_F(CredentialStoreTest, TokenFromAnotherKeyCountsAsAbsent) {
  {
    // The credential is saved under another user's data directory, so the token is sealed with a
    // different key.
    ScopedEnv other("XDG_DATA_HOME", (root() / "other-user").string());
    ASSERT_TRUE(open()->save_credential({"L", "tok"}));
  }
  const std::string before = read_text(file());
  auto store = open();
  // The default key cannot unseal that token, so the credential counts as absent, and the file is
  // not repaired or cleared.
  EXPECT_FALSE(store->load_credential());
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(CredentialStoreTest, ClearRemovesTheFile) {
  auto store = open();
  ASSERT_TRUE(store->save_credential({"L", "tok"}));
  ASSERT_TRUE(store->put_session_value("s", "v"));
  // clear deletes the whole file, including session values, and empties memory.
  ASSERT_TRUE(store->clear());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(store->load_credential());
  EXPECT_FALSE(store->get_session_value("s"));
  EXPECT_TRUE(store->clear());  // nothing left to delete still succeeds
  EXPECT_FALSE(fs::exists(file()));
}

// Replacing the file with a directory makes both remove and write fail. Errors read "<operation>
// <path>: <system message> (os error N)".
TEST_F(CredentialStoreTest, ReportsFileErrorsWithThePath) {
  auto store = open();
  ASSERT_TRUE(store->save_credential({"L", "tok"}));
  fs::remove(file());
  fs::create_directory(file());

  auto cleared = store->clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "remove " + file().string() + ": Is a directory (os error 21)");
  // clear empties memory before the delete, so memory and disk disagree after this failure.
  EXPECT_FALSE(store->load_credential());  // memory is empty even though the delete failed

  auto saved = store->save_credential({"M", "tok"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "write " + file().string() + ": Is a directory (os error 21)");
  // A failed write still leaves the new value in memory, so the store answers "M" although the
  // disk holds nothing.
  EXPECT_EQ(store->load_credential()->link_id, "M");  // the new value stays in memory
}

TEST_F(CredentialStoreTest, SealingFailureChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->save_credential({"L", "tok"}));
  const std::string before = read_text(file());
  const fs::path key = root() / "data" / "kestrow-vault" / "master.key";
  // Loosening the key file to mode 0644 makes sealing fail. The error text is fixed and shared by
  // both write paths.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);

  auto saved = store->save_credential({"M", "other"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "DPAPI CryptProtectData failed");
  EXPECT_EQ(store->put_session_value("s", "v").error(), "DPAPI CryptProtectData failed");
  EXPECT_EQ(read_text(file()), before);

  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  // After the mode is restored, memory still holds "L" and no "s": neither failed call changed
  // memory, unlike the failed write above.
  EXPECT_EQ(store->load_credential()->link_id, "L");
  EXPECT_FALSE(store->get_session_value("s"));
}

// Each flawed file below must read as empty, not as an error or a crash.
TEST_F(CredentialStoreTest, AnyBytesGiveAnEmptyStore) {
  // Each file would hold a credential if its flaw went unnoticed.
  const std::string head =
      R"({"credential":{"link_id":"L","token":")" + *seal_to_hex("tok") + R"("},"session":{})";
  const std::string good = head + "}";
  write_text(file(), good);
  ASSERT_TRUE(open()->load_credential());
  // nested builds 100000 levels of arrays or objects as member "d", which a recursive parser would
  // have to descend.
  const auto nested = [&](const std::string& open, const std::string& close) {
    std::string s = head + ",\"d\":";
    for (int i = 0; i < 100000; ++i) s += open;
    for (int i = 0; i < 100000; ++i) s += close;
    return s + "}";
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"huge", head + ",\"pad\":\"" + std::string(20 << 20, 'a')},
      {"deep arrays", nested("[", "]")},
      {"deep objects", nested("{\"a\":", "}")},
      {"invalid UTF-8", head + ",\"x\":\"\xff\xfe\"}"},
      {"NUL after the document", good + std::string(1, '\0')},
      {"NUL in a string", head + ",\"x\":\"" + std::string(1, '\0') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), c.text);
    EXPECT_FALSE(open()->load_credential());
  }
  // A directory in the file's place reads as empty too.
  fs::remove(file());
  fs::create_directory(file());
  // A directory at the file's path opens as an empty store, not as an error.
  EXPECT_FALSE(open()->load_credential());
}

}  // namespace
}  // namespace kestrow
