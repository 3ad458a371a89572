// The Windows side of the platform interfaces: environment, error texts, files, hashing and
// sockets, on the real system calls (under Wine in CI).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "credential_store.h"
#include "loopback_client.h"
#include "platform/digest.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/platform_key.h"
#include "platform/socket.h"
#include "temp_home.h"
#include "vault/home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::send_request;
using testing::write_text;

// Sets a variable in the environment block to raw UTF-16, which may be no valid text at all.
class RawEnv {
 public:
  // Sets the variable with no conversion, so a test can plant UTF-16 that is not valid text, such
  // as an unpaired surrogate.
  RawEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    ::SetEnvironmentVariableW(name, value);
  }
  // Unsets the variable rather than restoring an earlier value; name_ is kept as a pointer, so it
  // must outlive the object.
  ~RawEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// env_var must convert UTF-16 to UTF-8, keep an empty value as set, and give nullopt for a
// surrogate without its partner.
TEST(WindowsEnv, ReadsUtf16AsUtf8AndRejectsUnpairedSurrogates) {
  struct Case {
    const char* name;
    const wchar_t* value;
    std::optional<std::string> want;
  };
  const std::wstring long_value(5000, L'v');
  const Case cases[] = {
      {"plain", L"box", "box"},
      {"empty counts as set", L"", ""},
      {"non-ASCII", L"K\u00e9str\u00f6w \u4e2d", "K\xC3\xA9str\xC3\xB6w \xE4\xB8\xAD"},
      {"pair outside the BMP", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", L"a\xD800", std::nullopt},
      {"lone low surrogate", L"\xDC00z", std::nullopt},
      {"longer than a first guess", long_value.c_str(), std::string(5000, 'v')},
  };
  // Each iteration's RawEnv unsets the probe at the end of the iteration, which the check after
  // the loop relies on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawEnv env(L"KESTROW_PROBE", c.value);
    EXPECT_EQ(env_var("KESTROW_PROBE"), c.want);
  }
  EXPECT_FALSE(env_var("KESTROW_PROBE").has_value());
}

// Set in lower case, read in upper case: Windows matches environment names without regard to case.
TEST(WindowsEnv, NamesIgnoreLetterCase) {
  RawEnv env(L"kestrow_probe", L"lower");
  EXPECT_EQ(env_var("KESTROW_PROBE"), "lower");
}

// The unreadable KESTROW_HOME counts as unset, so resolve_home uses LOCALAPPDATA with kestrow
// appended.
TEST(WindowsEnv, UnpairedSurrogateInKestrowHomeFallsBackToLocalAppData) {
  RawEnv home(L"KESTROW_HOME", L"C:\\k\xD800");
  RawEnv local(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(resolve_home(), fs::path(L"C:\\Users\\u\\AppData\\Local\\kestrow"));
}

// Expected form: the system message with its line break removed, then " (os error N)"; a code with
// no message gives "Unknown error N".
TEST(WindowsErrors, SystemMessageWithoutLineBreakThenCode) {
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(os_error_text(0x2FFFFFFF), "Unknown error 805306367 (os error 805306367)");
  ::SetLastError(ERROR_ACCESS_DENIED);
  // last_os_error takes its code from GetLastError, here the 5 just set.
  EXPECT_TRUE(last_os_error().ends_with(" (os error 5)"));
}

// The standard SHA-256 digests of the empty string and of abc.
TEST(WindowsPlatform, Sha256AndPlatformKey) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform_key(), "windows-x86_64");
}

class WindowsFiles : public testing::TempHome {};

TEST_F(WindowsFiles, NonAsciiPathsAndParents) {
  const fs::path dir = home() / fs::path(u8"d\u00e9j\u00e0 \u4e2d") / "sub";
  ASSERT_TRUE(create_dirs(dir).ok());
  ASSERT_TRUE(create_dirs(dir).ok());  // existing is fine
  ASSERT_TRUE(write_file_synced(dir / "f", "bytes\n").ok());
  EXPECT_EQ(read_file(dir / "f").value(), "bytes\n");  // no CR added
  EXPECT_TRUE(fs::is_regular_file(dir / "f"));
}

// A user profile with a name outside the legacy code page: the home is found and written
// under its real name, and messages show the path as UTF-8.
TEST_F(WindowsFiles, NonAsciiHomeFromTheEnvironment) {
  // RawEnv overrides the KESTROW_HOME that TempHome set; when RawEnv unsets it, TempHome's
  // ScopedEnv then restores the earlier value in TearDown.
  const fs::path want = home() / fs::path(u8"J\u00f6rg \u4e2d");
  RawEnv env(L"KESTROW_HOME", want.c_str());
  ASSERT_EQ(resolve_home(), want);
  append_log(resolve_home(), "x");
  EXPECT_TRUE(fs::exists(want / "logs" / "kestrow.log"));

  fs::create_directories(want / "credential.json");  // a directory where the file should be
  // clear() must fail on the directory, and its message must carry the non-ASCII path as UTF-8.
  const auto cleared = open_credential_store(want / "credential.json")->clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_NE(cleared.error().find("J\xC3\xB6rg \xE4\xB8\xAD"), std::string::npos) << cleared.error();
}

TEST_F(WindowsFiles, FailuresCarryTheSystemText) {
  write_text(home() / "file", "x");
  fs::create_directories(home() / "dir");
  struct Case {
    const char* name;
    Result<void> result;
  };
  // All calls run in order while the array is built, before any result is checked.
  const Case cases[] = {
      {"directory over a file", create_dirs(home() / "file" / "sub")},
      {"directory where a file is", create_dirs(home() / "file")},
      {"delete a directory", remove_file(home() / "dir")},
      {"write over a directory", write_file_synced(home() / "dir", "x")},
      {"append to a directory", append_to_file(home() / "dir", "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_NE(c.result.error().find(" (os error "), std::string::npos) << c.result.error();
  }
  // Reading a missing file fails, but removing one succeeds even when its parent folder is absent
  // too.
  EXPECT_FALSE(read_file(home() / "missing").ok());
  EXPECT_TRUE(fs::is_directory(home() / "dir"));
  EXPECT_TRUE(remove_file(home() / "missing").ok());
  EXPECT_TRUE(remove_file(home() / "no-dir" / "missing").ok());
}

TEST_F(WindowsFiles, RenameAndReplaceOverAnExistingFile) {
  write_text(home() / "a", "new");
  write_text(home() / "b", "old");
  ASSERT_TRUE(rename_file(home() / "a", home() / "b").ok());
  EXPECT_EQ(read_text(home() / "b"), "new");
  EXPECT_FALSE(fs::exists(home() / "a"));
  // replace_file must leave no b.tmp-prefixed temporary behind, as checked below.
  ASSERT_TRUE(replace_file(home() / "b", "newer").ok());
  EXPECT_EQ(read_text(home() / "b"), "newer");
  EXPECT_TRUE(testing::names_starting_with(home(), "b.tmp").empty());
}

// A log viewer holding the file open (reading, with delete access) must not stop the writer,
// and the writer must not stop it from deleting or renaming the file.
TEST_F(WindowsFiles, LogAppendsShareTheFileWithOtherProcesses) {
  append_log(home(), "first");
  const fs::path log = home() / "logs" / "kestrow.log";
  // Opened as a log viewer would open it, sharing read, write and delete so append_log can still
  // write.
  HANDLE viewer = ::CreateFileW(log.c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  append_log(home(), "second");
  ::CloseHandle(viewer);
  const std::string text = read_text(log);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" second\n")) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);

  ASSERT_TRUE(append_to_file(log, "x").ok());
  // Once the rename frees the name, the next append_log creates a fresh kestrow.log.
  ASSERT_TRUE(rename_file(log, home() / "logs" / "old.log").ok());
  append_log(home(), "third");  // recreated
  EXPECT_TRUE(read_text(log).ends_with(" third\n"));
}

TEST(WindowsSockets, ExclusiveLoopbackListenerServesOneExchange) {
  // Port 0 lets the system pick a free port, which local_port then reports.
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const std::uint16_t port = local_port(*listener).value();
  ASSERT_NE(port, 0);

  // A second exclusive listener on the taken port must fail with Winsock's address-in-use code
  // 10048.
  auto second = listen_loopback(port);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().ends_with(" (os error 10048)")) << second.error();

  std::string reply;
  // The client runs on its own thread because accept_connection waits for it, and it reads until
  // the server closes, so close_connection must come before join.
  std::thread client([&] { reply = send_request(port, "ping"); });
  auto connection = accept_connection(*listener, std::chrono::milliseconds(5000));
  ASSERT_TRUE(connection.ok()) << connection.error();
  EXPECT_EQ(receive_once(*connection, 8192).value(), "ping");
  // At most 4096 bytes per recv, the client gathers these 100000 bytes over several calls.
  ASSERT_TRUE(send_all(*connection, std::string(100000, 'p')).ok());
  close_connection(*connection);
  client.join();
  EXPECT_EQ(reply, std::string(100000, 'p'));
}

TEST(WindowsSockets, SilentClientTimesOut) {
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = local_port(*listener).value();
  // The client sends nothing and waits up to its own 5000 ms, so receive_once must give up by
  // itself, within 4 seconds.
  std::thread client([&] { send_request(port, ""); });
  auto connection = accept_connection(*listener, std::chrono::milliseconds(200));
  ASSERT_TRUE(connection.ok());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(receive_once(*connection, 8192).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  close_connection(*connection);
  client.join();
}

}  // namespace
}  // namespace kestrow
