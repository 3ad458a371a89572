/*
 * Tests the vault: hex helpers, sealing and unsealing with a per-user key file, the checks on that
 * key file, file name stems and a directory that stores sealed files. The key lives at
 * kestrow-vault/master.key under the data directory and is created only by sealing. It must be a
 * 32-byte regular file of mode 0600 owned by the user, or both seal and unseal fail. A sealed
 * directory maps each name to a stem and writes the sealed bytes through a temporary file renamed
 * into place, reporting a failing step with a step prefix and the system error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_home.h"
#include "vault/seal.h"
#include "vault/sealed_dir.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::names_starting_with;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;

class VaultTest : public TempHome {
 protected:
  // The expected key location when the data directory is root()/data.
  fs::path key_file() const { return root() / "data" / "kestrow-vault" / "master.key"; }
};

TEST(HexTest, EncodesAndDecodes) {
  // Encoding gives lower-case hex, while decoding also accepts upper case.
  EXPECT_EQ(to_hex(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(from_hex("00AB10"), std::string("\x00\xab\x10", 3));

  struct Case {
    const char* name;
    std::string text;
  };
  // unseal_hex refuses the same malformed hex as from_hex, including a sign, which is not a hex
  // digit.
  const Case bad[] = {
      {"odd length", "abc"},
      {"not hex", "zz"},
      {"non-ASCII",
       "a\xc3\xa9"
       "b"},
      {"sign inside", "+1"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(from_hex(c.text));
    EXPECT_FALSE(unseal_hex(c.text));
  }
  EXPECT_FALSE(unseal_hex(""));
}

TEST_F(VaultTest, SealsAndUnsealsForTheSameUserOnly) {
  const std::string token(64, 't');
  const auto hex = seal_to_hex(token);
  ASSERT_TRUE(hex);
  // Hex round trip: unsealing the hex form gives back the exact token.
  EXPECT_EQ(unseal_hex(*hex), token);

  // Upper-casing the whole hex string must still unseal.
  std::string upper = *hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(unseal_hex(upper), token);

  // The key is private to the user and made by sealing.
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key file holds exactly 32 bytes.
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Same input, fresh nonce: two seals differ.
  EXPECT_NE(seal_to_hex(token), hex);

  // Another key (another user's data directory) cannot open it.
  ScopedEnv other("XDG_DATA_HOME", (root() / "other").string());
  EXPECT_FALSE(unseal_hex(*hex));
}

TEST_F(VaultTest, TamperedBlobDoesNotUnseal) {
  const auto blob = seal("secret");
  ASSERT_TRUE(blob);
  ASSERT_EQ(unseal(*blob), "secret");
  // Flipping one bit at the first, second, 25th, 26th or last byte, or cutting off the last byte,
  // must each make unseal fail.
  for (std::size_t pos :
       {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{25}, blob->size() - 1}) {
    SCOPED_TRACE(pos);
    std::string bad = *blob;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x01);
    EXPECT_FALSE(unseal(bad));
  }
  EXPECT_FALSE(unseal(blob->substr(0, blob->size() - 1)));
  EXPECT_FALSE(unseal(""));
}

TEST_F(VaultTest, NonUtf8PlaintextIsNotText) {
  // Sealing takes any bytes, but unseal_hex also requires the plaintext to be valid UTF-8.
  const auto hex = seal_to_hex("\xff\xfe");
  ASSERT_TRUE(hex);
  EXPECT_FALSE(unseal_hex(*hex));
}

TEST_F(VaultTest, UnsealNeverCreatesTheKey) {
  // An unseal that finds no key fails without creating the key file or its directory.
  EXPECT_FALSE(unseal(std::string(64, '\x01')));
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_FALSE(fs::exists(key_file().parent_path()));
}

TEST_F(VaultTest, DefaultsToLocalShareUnderHome) {
  // An empty and a relative XDG_DATA_HOME are both ignored in favour of HOME/.local/share. Each
  // case gets its own home named by the value's length, user-0 and user-13, so the second cannot
  // reuse the first's key.
  for (const char* xdg : {"", "relative/data"}) {
    SCOPED_TRACE(xdg);
    const fs::path home = root() / ("user-" + std::to_string(std::string(xdg).size()));
    ScopedEnv h("HOME", home.string());
    ScopedEnv x("XDG_DATA_HOME", std::string(xdg));
    ASSERT_TRUE(seal("x"));
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/kestrow-vault/master.key"));
  }
}

TEST_F(VaultTest, RefusesAnUnsafeKeyFile) {
  const auto blob = seal("secret");
  ASSERT_TRUE(blob);
  // The good key bytes are kept so every case can restore them.
  const std::string key = read_text(key_file());
  const fs::path dir = key_file().parent_path();

  struct Case {
    const char* name;
    void (*spoil)(const fs::path& file, const std::string& key);
  };
  // Each spoil leaves a key that seal and unseal must both refuse: extra permission bits, a wrong
  // length, a symlink even to a good key, or a directory.
  const Case cases[] = {
      {"group readable", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0640); }},
      {"other readable", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0604); }},
      {"too long",
       [](const fs::path& f, const std::string& k) {
         write_text(f, k + "x");
         ::chmod(f.c_str(), 0600);
       }},
      {"too short",
       [](const fs::path& f, const std::string& k) {
         write_text(f, k.substr(0, 31));
         ::chmod(f.c_str(), 0600);
       }},
      {"symlink to a good key",
       [](const fs::path& f, const std::string& k) {
         const fs::path real = f.parent_path() / "real.key";
         write_text(real, k);
         ::chmod(real.c_str(), 0600);
         fs::remove(f);
         fs::create_symlink(real, f);
       }},
      {"directory",
       [](const fs::path& f, const std::string&) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(key_file(), key);
    EXPECT_FALSE(unseal(*blob));
    EXPECT_FALSE(seal("more"));
    // Restore the good key for the next case.
    fs::remove_all(key_file());
    fs::remove(dir / "real.key");
    write_text(key_file(), key);
    ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
    // Confirms that the restore worked before the next case runs.
    ASSERT_EQ(unseal(*blob), "secret");
  }
}

TEST_F(VaultTest, RefusesAKeyOwnedBySomeoneElse) {
  // Only root can give the file another owner, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const auto blob = seal("secret");
  ASSERT_TRUE(blob);
  // Any owner other than the running root user must make both seal and unseal refuse the key.
  ASSERT_EQ(::chown(key_file().c_str(), 4242, 4242), 0);
  EXPECT_FALSE(unseal(*blob));
  EXPECT_FALSE(seal("more"));
}

TEST(FileStemTest, MapsEachCharacterToOne) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // Each character, whether one byte or a multi-byte UTF-8 sequence, maps to exactly one output
  // character. ASCII letters, digits, '-', '.' and '_' are kept, and everything else becomes '_'.
  const Case cases[] = {
      {"separators", "run 7/a:b", "run_7_a_b"},
      {"kept punctuation", "a-b.c_d", "a-b.c_d"},
      {"two- and three-byte letters", "\xc3\xa9t\xc3\xa9-\xe4\xb8\xad", "_t_-_"},
      {"four-byte character", "x\xf0\x9f\x99\x82", "x_"},
      {"backslash and dots", "..\\up", ".._up"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_stem(c.input), c.want);
  }
}

class SealedDirTest : public TempHome {
 protected:
  fs::path traces() const { return home() / "traces"; }
};

TEST_F(SealedDirTest, WritesSealedFilesAndReplacesThemWhole) {
  // Opening creates the missing nested directories.
  auto dir = open_sealed_dir(traces() / "nested");
  ASSERT_TRUE(dir) << dir.error();
  auto& sink = **dir;

  // The returned name is the one given, while the file on disk uses the stem plus ".sealed".
  auto name = sink.write_sealed("run 7/a:b", std::string(1000, 'a'));
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "run 7/a:b");
  const fs::path file = traces() / "nested" / "run_7_a_b.sealed";
  EXPECT_EQ(unseal(read_text(file)), std::string(1000, 'a'));

  // A second write with the same name replaces the whole file, even with shorter contents, and
  // leaves no temporary file.
  ASSERT_TRUE(sink.write_sealed("run 7/a:b", "short"));
  EXPECT_EQ(unseal(read_text(file)), "short");
  EXPECT_TRUE(names_starting_with(traces() / "nested", "run_7_a_b.sealed.tmp").empty());

  // An empty name has an empty stem, so the file is just ".sealed".
  auto empty = sink.write_sealed("", "e");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(unseal(read_text(traces() / "nested" / ".sealed")), "e");

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SealedDirTest, ReportsEachFailingStep) {
  // A plain file where the directory should be makes creation fail.
  write_text(traces(), "not a directory");
  auto blocked = open_sealed_dir(traces());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "create sealed dir: File exists (os error 17)");
  // Below a file, the system's own answer.
  auto below = open_sealed_dir(traces() / "nested");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "create sealed dir: Not a directory (os error 20)");
  fs::remove(traces());

  auto dir = open_sealed_dir(traces());
  ASSERT_TRUE(dir) << dir.error();

  // A name the file system cannot take: the temporary file is never made.
  auto tmp = (*dir)->write_sealed(std::string(300, 'a'), "x");
  ASSERT_FALSE(tmp);
  EXPECT_EQ(tmp.error(), "write sealed tmp: File name too long (os error 36)");

  // A directory where the final file goes: the temporary file is not left behind.
  fs::create_directory(traces() / "b.sealed");
  auto ren = (*dir)->write_sealed("b", "x");
  ASSERT_FALSE(ren);
  EXPECT_EQ(ren.error(), "rename sealed: Is a directory (os error 21)");
  EXPECT_TRUE(names_starting_with(traces(), "b.sealed.tmp").empty());

  // No usable key: sealing fails before anything touches the directory.
  write_text(root() / "data" / "kestrow-vault" / "master.key", "short");
  auto sealed = (*dir)->write_sealed("c", "x");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "DPAPI CryptProtectData failed");
  EXPECT_TRUE(names_starting_with(traces(), "c.sealed.tmp").empty());
}

}  // namespace
}  // namespace kestrow
