// A home directory that another account could have prepared: names planted where Kestrow
// writes its temporary files, links where it writes its log, and odd things where it reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "credential_store.h"
#include "platform/files.h"
#include "shell_settings.h"
#include "temp_home.h"
#include "update.h"
#include "vault/home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr uid_t kNobody = 65534;

class HostileHomeTest : public testing::TempHome {
 protected:
  // A file outside the home that must never change.
  fs::path victim(const std::string& name) {
    const fs::path file = root() / "outside" / name;
    write_text(file, "precious " + name);
    return file;
  }
  static void expect_own_private_file(const fs::path& file) {
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(st.st_uid, ::geteuid()) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
};

// Whatever sits at the old temporary names, the writes go to fresh files of their own.
TEST_F(HostileHomeTest, PlantedTemporaryFilesAndLinks) {
  const fs::path profile = victim("profile");
  const fs::path bashrc = victim("bashrc");
  fs::create_symlink(profile, home() / "shell-state.json.tmp");
  fs::create_symlink(bashrc, home() / "credential.json.tmp-0123456789abcdef");
  // A world-writable file of another account at the name an earlier build wrote and renamed.
  const fs::path theirs = home() / "credential.json.tmp";
  write_text(theirs, "theirs");
  ::chmod(theirs.c_str(), 0666);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  }

  ASSERT_TRUE(save_shell_settings(ShellSettings{true}, home()));
  auto store = open_credential_store(home() / "credential.json");
  ASSERT_TRUE(store->save_credential(Credential{"link-1", "token-1"}));
  ASSERT_TRUE(replace_file(home() / "credential.json", "x").ok());
  ASSERT_TRUE(replace_file(home() / "credential.json", "y").ok());

  EXPECT_EQ(read_text(profile), "precious profile");
  EXPECT_EQ(read_text(bashrc), "precious bashrc");
  expect_own_private_file(home() / "shell-state.json");
  expect_own_private_file(home() / "credential.json");
  EXPECT_EQ(read_text(home() / "credential.json"), "y");
  // Only the planted names are left; no temporary file of Kestrow's own.
  EXPECT_EQ(testing::names_starting_with(home(), "credential.json.tmp").size(), 2u);
  EXPECT_EQ(testing::names_starting_with(home(), "shell-state.json.tmp").size(), 1u);
}

// The log goes only to a regular file: a link, a pipe or a directory there loses the line.
TEST_F(HostileHomeTest, LogNeverWrittenThroughALink) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& log, const fs::path& target);
  };
  const Case cases[] = {
      {"link to another file",
       [](const fs::path& log, const fs::path& target) { fs::create_symlink(target, log); }},
      {"dangling link",
       [](const fs::path& log, const fs::path& target) {
         fs::create_symlink(target.parent_path() / "created-through-the-link", log);
       }},
      {"fifo", [](const fs::path& log, const fs::path&) { ::mkfifo(log.c_str(), 0600); }},
      {"directory", [](const fs::path& log, const fs::path&) { fs::create_directories(log); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = home() / c.name;
    const fs::path bashrc = victim("bashrc");
    fs::create_directories(dir / "logs");
    c.plant(dir / "logs" / "kestrow.log", bashrc);
    append_log(dir, "start mode=headless");  // returns at once, and writes nothing
    EXPECT_EQ(read_text(bashrc), "precious bashrc");
    EXPECT_FALSE(fs::exists(root() / "outside" / "created-through-the-link"));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir / "logs" / "kestrow.log")));
  }
}

// Readers take only small regular files; anything else reads as missing, at once.
TEST_F(HostileHomeTest, ReadersTakeOnlySmallRegularFiles) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& file);
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
      {"directory", [](const fs::path& f) { fs::create_directories(f); }},
      {"dangling link", [](const fs::path& f) { fs::create_symlink("/nonexistent/x", f); }},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"over 1 MiB",
       [](const fs::path& f) { write_text(f, std::string(kMaxOwnFileBytes + 1, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = home() / c.name;
    fs::create_directories(dir / "release");
    c.plant(dir / "credential.json");
    c.plant(dir / "shell-state.json");
    c.plant(dir / "release" / "latest.json");
    EXPECT_FALSE(read_file(dir / "credential.json").ok());
    EXPECT_FALSE(open_credential_store(dir / "credential.json")->load_credential());
    EXPECT_FALSE(load_shell_settings(dir).autostart_decided);
    EXPECT_FALSE(read_manifest(dir));
  }
  write_text(home() / "exactly", std::string(kMaxOwnFileBytes, 'x'));
  EXPECT_EQ(read_file(home() / "exactly").value().size(), kMaxOwnFileBytes);
}

// The error of the call that failed, not one made up for it.
TEST_F(HostileHomeTest, DirectoryErrorsAreTheSystemsOwn) {
  write_text(home() / "file", "x");
  struct Case {
    fs::path dir;
    const char* want;
  };
  const Case cases[] = {
      {home() / "file", "File exists (os error 17)"},
      {home() / "file" / "sub", "Not a directory (os error 20)"},
      {home() / "file" / "sub" / "deeper", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    const auto made = create_dirs(c.dir);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.want);
  }
  EXPECT_TRUE(create_dirs(home() / "a" / "b" / "c").ok());
  EXPECT_TRUE(create_dirs(home() / "a" / "b" / "c").ok());
}

}  // namespace
}  // namespace kestrow
