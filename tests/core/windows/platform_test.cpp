// The Windows side of the platform interfaces: environment, error texts, files, hashing and
// sockets, on the real system calls (under Wine in CI).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "credential_store.h"
#include "dual_stack_owner.h"
#include "loopback_client.h"
#include "platform/digest.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/peer_user.h"
#include "platform/platform_key.h"
#include "platform/poller.h"
#include "platform/socket.h"
#include "platform/tcp_owner_win.h"
#include "temp_home.h"
#include "vault/home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::round_trip;
using testing::write_text;

// Sets a variable in the environment block to raw UTF-16, which may be no valid text at all.
class RawEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the values given
  // here are literals or strings that outlive each RawEnv.
  RawEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    ::SetEnvironmentVariableW(name, value);
  }
  // Passing a null value to SetEnvironmentVariableW deletes the variable, so each case starts from
  // an unset name and nothing leaks into later tests.
  ~RawEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// A want of std::nullopt means env_var must report no value at all; an empty string is a distinct,
// set value.
TEST(WindowsEnv, ReadsUtf16AsUtf8AndRejectsUnpairedSurrogates) {
  struct Case {
    const char* name;
    const wchar_t* value;
    std::optional<std::string> want;
  };
  // 5000 UTF-16 units, meant to exceed whatever buffer size env_var tries first, so the whole
  // value must still come back.
  const std::wstring long_value(5000, L'v');
  // Worked encodings: U+00E9 becomes the two bytes C3 A9, U+4E2D the three bytes E4 B8 AD, and the
  // pair D83D DE00 joins into one code point written as four bytes; a surrogate without its
  // partner has no UTF-8 form, so it is refused.
  const Case cases[] = {
      {"plain", L"box", "box"},
      {"empty counts as set", L"", ""},
      {"non-ASCII", L"K\u00e9str\u00f6w \u4e2d", "K\xC3\xA9str\xC3\xB6w \xE4\xB8\xAD"},
      {"pair outside the BMP", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", L"a\xD800", std::nullopt},
      {"lone low surrogate", L"\xDC00z", std::nullopt},
      {"longer than a first guess", long_value.c_str(), std::string(5000, 'v')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one iteration: the variable is set for this case and removed before the next.
    RawEnv env(L"KESTROW_PROBE", c.value);
    EXPECT_EQ(env_var("KESTROW_PROBE"), c.want);
  }
  // The last RawEnv has been destroyed, so the name is now unset, which must read as no value
  // rather than as the empty string of the second case.
  EXPECT_FALSE(env_var("KESTROW_PROBE").has_value());
}

TEST(WindowsEnv, NamesIgnoreLetterCase) {
  // Set in lower case and read in upper case: the lookup must find it regardless of letter case.
  RawEnv env(L"kestrow_probe", L"lower");
  EXPECT_EQ(env_var("KESTROW_PROBE"), "lower");
}

TEST(WindowsEnv, UnpairedSurrogateInKestrowHomeFallsBackToLocalAppData) {
  // The lone high surrogate makes KESTROW_HOME unreadable, so resolve_home must ignore it and
  // build the home from LOCALAPPDATA plus "kestrow".
  RawEnv home(L"KESTROW_HOME", L"C:\\k\xD800");
  RawEnv local(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(resolve_home(), fs::path(L"C:\\Users\\u\\AppData\\Local\\kestrow"));
}

TEST(WindowsErrors, SystemMessageWithoutLineBreakThenCode) {
  // The expected text is the system message for error 2, with its trailing line break removed,
  // followed by " (os error 2)".
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // 0x2FFFFFFF is 805306367 in decimal; a code the system has no message for still yields the same
  // suffix format, with a generic prefix.
  EXPECT_EQ(os_error_text(0x2FFFFFFF), "Unknown error 805306367 (os error 805306367)");
  ::SetLastError(ERROR_ACCESS_DENIED);
  // last_os_error reads the calling thread's last error, here set to 5 just before.
  EXPECT_TRUE(last_os_error().ends_with(" (os error 5)"));
}

TEST(WindowsPlatform, Sha256AndPlatformKey) {
  // The standard SHA-256 digests of the empty input and of "abc".
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform_key(), "windows-x86_64");
}

// Each test gets its own home() directory from TempHome.
class WindowsFiles : public testing::TempHome {};

TEST_F(WindowsFiles, NonAsciiPathsAndParents) {
  const fs::path dir = home() / fs::path(u8"d\u00e9j\u00e0 \u4e2d") / "sub";
  ASSERT_TRUE(create_dirs(dir).ok());
  // A second call on a directory that already exists must also succeed.
  ASSERT_TRUE(create_dirs(dir).ok());  // existing is fine
  ASSERT_TRUE(replace_file(dir / "f", "bytes\n").ok());
  EXPECT_EQ(read_file(dir / "f").value(), "bytes\n");  // no CR added
  EXPECT_TRUE(fs::is_regular_file(dir / "f"));
}

// A user profile with a name outside the legacy code page: the home is found and written
// under its real name, and messages show the path as UTF-8.
TEST_F(WindowsFiles, NonAsciiHomeFromTheEnvironment) {
  // The path's c_str() is wide on Windows, so the raw UTF-16 name goes straight into the
  // environment; want outlives the RawEnv that points at it.
  const fs::path want = home() / fs::path(u8"J\u00f6rg \u4e2d");
  RawEnv env(L"KESTROW_HOME", want.c_str());
  ASSERT_EQ(resolve_home(), want);
  append_log(resolve_home(), "x");
  EXPECT_TRUE(fs::exists(want / "logs" / "kestrow.log"));

  // A directory at the credential path makes clear() fail, so that its error text can be checked
  // for the path in UTF-8.
  fs::create_directories(want / "credential.json");  // a directory where the file should be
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
  // Every call runs while the array is built, before the loop checks any result.
  const Case cases[] = {
      {"directory over a file", create_dirs(home() / "file" / "sub")},
      {"directory where a file is", create_dirs(home() / "file")},
      {"delete a directory", remove_file(home() / "dir")},
      {"replace a directory", replace_file(home() / "dir", "x")},
      {"append to a directory", append_to_file(home() / "dir", "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_NE(c.result.error().find(" (os error "), std::string::npos) << c.result.error();
  }
  EXPECT_FALSE(read_file(home() / "missing").ok());
  EXPECT_TRUE(fs::is_directory(home() / "dir"));
  // Removing a file that does not exist counts as success, even when its parent directory is
  // missing too.
  EXPECT_TRUE(remove_file(home() / "missing").ok());
  EXPECT_TRUE(remove_file(home() / "no-dir" / "missing").ok());
}

TEST_F(WindowsFiles, RenameAndReplaceOverAnExistingFile) {
  write_text(home() / "a", "new");
  write_text(home() / "b", "old");
  // The rename must overwrite an existing destination instead of failing.
  ASSERT_TRUE(rename_file(home() / "a", home() / "b").ok());
  EXPECT_EQ(read_text(home() / "b"), "new");
  EXPECT_FALSE(fs::exists(home() / "a"));
  ASSERT_TRUE(replace_file(home() / "b", "newer").ok());
  EXPECT_EQ(read_text(home() / "b"), "newer");
  // replace_file must leave no temporary "b.tmp" file behind once it has succeeded.
  EXPECT_TRUE(testing::names_starting_with(home(), "b.tmp").empty());
}

// A log viewer holding the file open (reading, with delete access) must not stop the writer,
// and the writer must not stop it from deleting or renaming the file.
TEST_F(WindowsFiles, LogAppendsShareTheFileWithOtherProcesses) {
  append_log(home(), "first");
  const fs::path log = home() / "logs" / "kestrow.log";
  // The viewer shares read, write and delete, and itself holds DELETE access; the append at 601
  // succeeds only if the writer opens the file with matching sharing.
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

  // Once the viewer is gone, the log can still be appended to and renamed; the next append_log
  // then creates a fresh kestrow.log.
  ASSERT_TRUE(append_to_file(log, "x").ok());
  ASSERT_TRUE(rename_file(log, home() / "logs" / "old.log").ok());
  append_log(home(), "third");  // recreated
  EXPECT_TRUE(read_text(log).ends_with(" third\n"));
}

// Waits on the poller until `handle` is among the ready sockets (at most 5 s).
bool wait_for(Poller& poller, std::intptr_t handle) {
  // 50 rounds of 100 ms bound the wait at about 5 s; a failed wait counts as one more round
  // instead of ending the loop.
  for (int i = 0; i < 50; ++i) {
    const auto ready = poller.wait(std::chrono::milliseconds(100));
    if (ready && std::find(ready->begin(), ready->end(), handle) != ready->end()) return true;
  }
  return false;
}

TEST(WindowsSockets, ExclusiveLoopbackListenerServesOneExchange) {
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const std::uint16_t port = local_port(*listener).value();
  ASSERT_NE(port, 0);

  // The first listener holds the port exclusively, so a second bind fails with 10048, the Winsock
  // address-in-use code.
  auto second = listen_loopback(port);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().ends_with(" (os error 10048)")) << second.error();

  auto poller = Poller::open();
  ASSERT_TRUE(poller.ok());
  // Non-blocking must come first: with nothing pending, accept_connection then returns success
  // holding an empty optional instead of blocking.
  ASSERT_TRUE(set_non_blocking(*listener).ok());
  const auto none = accept_connection(*listener);  // nothing pending: no wait
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(poller->add(*listener).ok());

  std::string reply;
  // round_trip sends "ping" and reads until the server closes; the join at 657 therefore waits for
  // close_connection.
  std::thread client([&] { reply = round_trip(port, "ping"); });
  ASSERT_TRUE(wait_for(*poller, listener->handle()));
  auto accepted = accept_connection(*listener);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  ASSERT_TRUE(accepted->has_value());
  Socket* connection = &**accepted;
  ASSERT_TRUE(poller->add(*connection).ok());
  ASSERT_TRUE(wait_for(*poller, connection->handle()));
  std::string received;
  // At most 8192 bytes are read; the four bytes of "ping" arrive within that.
  const auto ended = receive_available(*connection, received, 8192);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(received, "ping");
  ASSERT_TRUE(send_all(*connection, std::string(1000, 'p')).ok());
  // The connection leaves the poller before it is closed, so the poller never holds a closed
  // handle.
  poller->remove(*connection);
  close_connection(*connection);
  client.join();
  EXPECT_EQ(reply, std::string(1000, 'p'));
}

// The poller names only the connections that have something to read.
TEST(WindowsSockets, PollerNamesOnlyTheReadyConnection) {
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = local_port(*listener).value();
  auto poller = Poller::open();
  ASSERT_TRUE(poller.ok());

  // Plain Winsock sockets stand in for clients, so only the accepted ends go through the code
  // under test.
  const SOCKET silent = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const SOCKET talking = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  for (const SOCKET s : {silent, talking}) {
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Both connects have already completed, so the two accepts do not wait; the test takes the first
  // accepted end as the silent client's.
  auto first_accepted = accept_connection(*listener);
  auto second_accepted = accept_connection(*listener);
  ASSERT_TRUE(first_accepted.ok() && first_accepted->has_value());
  ASSERT_TRUE(second_accepted.ok() && second_accepted->has_value());
  Socket* first = &**first_accepted;
  Socket* second = &**second_accepted;
  ASSERT_TRUE(poller->add(*first).ok());
  ASSERT_TRUE(poller->add(*second).ok());

  ::send(talking, "x", 1, 0);
  ASSERT_TRUE(wait_for(*poller, second->handle()));
  // After the talking end is reported, a further 200 ms wait must still leave out the silent one.
  const auto ready = poller->wait(std::chrono::milliseconds(200));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(std::count(ready->begin(), ready->end(), first->handle()), 0);

  // A hang-up counts as something to read: the end of the stream.
  ::closesocket(silent);
  ASSERT_TRUE(wait_for(*poller, first->handle()));
  std::string received;
  // A true result means the stream ended: the peer closed and no data came.
  EXPECT_TRUE(receive_available(*first, received, 8192).value());
  ::closesocket(talking);
}

// A table of GetExtendedTcpTable's layout: the count, then the rows where the table type puts
// them.
template <class Table, class Row, std::size_t N>
std::vector<char> tcp_table_of(const Row (&rows)[N]) {
  // Sized exactly: the header up to the rows' offset, then N rows, with the count as a DWORD at
  // offset 0.
  std::vector<char> table(offsetof(Table, table) + sizeof rows);
  const DWORD entries = N;
  std::memcpy(table.data(), &entries, sizeof entries);
  std::memcpy(table.data() + offsetof(Table, table), rows, sizeof rows);
  return table;
}

// The port is stored in network byte order, matching how the TCP table rows hold ports.
sockaddr_in endpoint(const char* ip, u_short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = ::htons(port);
  return a;
}

// The TCP table search that names the owner of a connection's far end.
TEST(WindowsSockets, OwnerOfAnEndpointFromTheTcpTable) {
  // The create time is pid times 1000, so a match on pid 20 must return TcpOwner{20, 20000}.
  const auto row = [](const sockaddr_in& local, const sockaddr_in& remote, DWORD pid,
                      DWORD state = MIB_TCP_STATE_ESTAB) {
    MIB_TCPROW_OWNER_MODULE r{};
    r.dwState = state;
    r.dwLocalAddr = local.sin_addr.s_addr;
    r.dwLocalPort = local.sin_port;
    r.dwRemoteAddr = remote.sin_addr.s_addr;
    r.dwRemotePort = remote.sin_port;
    r.dwOwningPid = pid;
    r.liCreateTimestamp.QuadPart = pid * 1000;
    return r;
  };
  const auto server = endpoint("127.0.0.1", 17654);
  const auto client = endpoint("127.0.0.1", 50001);
  const auto other = endpoint("127.0.0.1", 50002);
  const auto closing = endpoint("127.0.0.1", 50004);
  const auto half_closed = endpoint("127.0.0.1", 50005);
  // A lookup names the row whose own end is `local` and whose far end is `remote`; rows 40 and 50
  // repeat a matching pair of ends in a non-connection state.
  const MIB_TCPROW_OWNER_MODULE rows[] = {
      row(server, client, 10),  // the server's own end of the connection
      row(other, server, 30),   // another client of the same server
      row(client, server, 20),  // the client's end
      row(client, server, 40, MIB_TCP_STATE_LISTEN),
      row(closing, server, 50, MIB_TCP_STATE_TIME_WAIT),
      row(half_closed, server, 60, MIB_TCP_STATE_FIN_WAIT2),
  };
  const auto table = tcp_table_of<MIB_TCPTABLE_OWNER_MODULE>(rows);

  struct Case {
    const char* name;
    sockaddr_in local, remote;
    std::size_t size;
    std::optional<TcpOwner> want;
  };
  // The last two cases shorten the buffer: one byte less drops the final row (half_closed), and 2
  // bytes cannot even hold the four-byte count.
  const Case cases[] = {
      {"the client's end", client, server, table.size(), TcpOwner{20, 20000}},
      {"the server's end", server, client, table.size(), TcpOwner{10, 10000}},
      {"ports are part of the match", endpoint("127.0.0.1", 50003), server, table.size(), {}},
      {"addresses are part of the match", endpoint("127.0.0.2", 50001), server, table.size(), {}},
      {"a row that is not a connection", closing, server, table.size(), {}},
      {"a client that ended its sending side", half_closed, server, table.size(),
       TcpOwner{60, 60000}},
      {"a table cut short is not read past its end", half_closed, server, table.size() - 1, {}},
      {"too short for a count", client, server, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcp_owner(AF_INET, table.data(), c.size, c.local, c.remote), c.want);
  }
}

// A dual-stack client's connection to 127.0.0.1 is listed in the IPv6 table, both ends mapped
// (::ffff:127.0.0.1); only that exact form matches. A connection to [::1] is matched by its IPv6
// ends as they are.
TEST(WindowsSockets, OwnerOfADualStackEndpointFromTheIpv6Table) {
  const auto address = [](const char* ip) {
    in6_addr a{};
    // The EXPECT flags a literal that inet_pton cannot parse instead of silently using an all-zero
    // address.
    EXPECT_EQ(::inet_pton(AF_INET6, ip, &a), 1) << ip;
    return a;
  };
  const auto row = [](const in6_addr& local, u_short local_port, const in6_addr& remote,
                      u_short remote_port, DWORD pid, DWORD state = MIB_TCP_STATE_ESTAB) {
    MIB_TCP6ROW_OWNER_MODULE r{};
    std::memcpy(r.ucLocalAddr, &local, sizeof local);
    r.dwLocalPort = ::htons(local_port);
    std::memcpy(r.ucRemoteAddr, &remote, sizeof remote);
    r.dwRemotePort = ::htons(remote_port);
    r.dwState = state;
    r.dwOwningPid = pid;
    r.liCreateTimestamp.QuadPart = pid * 1000;
    return r;
  };
  const auto mapped = address("::ffff:127.0.0.1");
  const auto loopback6 = address("::1");
  const auto compatible = address("::127.0.0.1");  // the old IPv4-compatible form
  const auto mapped_other = address("::ffff:127.0.0.2");
  // Only rows 10, 20 and 70 use the exact mapped form on both ends and an accepted state.
  const MIB_TCP6ROW_OWNER_MODULE rows[] = {
      row(mapped, 17654, mapped, 50001, 10),  // the server's end, were it dual-stack
      row(loopback6, 50002, loopback6, 17654, 30),
      row(compatible, 50003, compatible, 17654, 40),
      row(mapped_other, 50004, mapped, 17654, 50),
      row(mapped, 50005, mapped, 17654, 60, MIB_TCP_STATE_TIME_WAIT),
      row(mapped, 50006, mapped, 17654, 70, MIB_TCP_STATE_FIN_WAIT1),
      row(mapped, 50001, mapped, 17654, 20),  // the client's end
  };
  const auto table = tcp_table_of<MIB_TCP6TABLE_OWNER_MODULE>(rows);
  // IPv4 endpoints are matched against the IPv6 table through their mapped form ::ffff:127.0.0.1.
  const auto server = endpoint("127.0.0.1", 17654);

  struct Case {
    const char* name;
    sockaddr_in local, remote;
    std::size_t size;
    std::optional<TcpOwner> want;
  };
  // Rows 30, 40 and 50 carry the wanted port but another address form, so the cases on 50002,
  // 50003 and 50004 find nothing.
  const Case cases[] = {
      {"the client's end, mapped", endpoint("127.0.0.1", 50001), server, table.size(),
       TcpOwner{20, 20000}},
      {"the server's end", server, endpoint("127.0.0.1", 50001), table.size(), TcpOwner{10, 10000}},
      {"::1 is another address", endpoint("127.0.0.1", 50002), server, table.size(), {}},
      {"only the mapped form", endpoint("127.0.0.1", 50003), server, table.size(), {}},
      {"every address byte counts", endpoint("127.0.0.1", 50004), server, table.size(), {}},
      {"a closing remnant", endpoint("127.0.0.1", 50005), server, table.size(), {}},
      {"a client that ended its sending side", endpoint("127.0.0.1", 50006), server, table.size(),
       TcpOwner{70, 70000}},
      {"ports are part of the match",
       endpoint("127.0.0.1", 50001),
       endpoint("127.0.0.1", 17655),
       table.size(),
       {}},
      {"a table cut short is not read past its end",
       endpoint("127.0.0.1", 50001),
       server,
       table.size() - 1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcp_owner(AF_INET6, table.data(), c.size, c.local, c.remote), c.want);
  }
  // A connection made to [::1]: its ends exactly as listed, IPv6 addresses and ports.
  const auto end6 = [&](const in6_addr& a, u_short port) {
    sockaddr_in6 e{};
    e.sin6_family = AF_INET6;
    e.sin6_addr = a;
    e.sin6_port = ::htons(port);
    return e;
  };
  struct Case6 {
    const char* name;
    sockaddr_in6 local, remote;
    std::optional<TcpOwner> want;
  };
  const Case6 cases6[] = {
      {"the client's end on [::1]", end6(loopback6, 50002), end6(loopback6, 17654),
       TcpOwner{30, 30000}},
      {"ports are part of the match", end6(loopback6, 50002), end6(loopback6, 17655), {}},
      {"the mapped form is another address", end6(mapped, 50001), end6(loopback6, 17654), {}},
      {"a closing remnant", end6(mapped, 50005), end6(mapped, 17654), {}},
  };
  for (const auto& c : cases6) {
    SCOPED_TRACE(c.name);
    // The overload taking sockaddr_in6 ends compares the listed IPv6 bytes and ports as given,
    // with no mapping.
    EXPECT_EQ(tcp_owner(table.data(), table.size(), c.local, c.remote), c.want);
  }
  // The IPv4 table's layout is never read as the IPv6 one's, nor the other way round.
  EXPECT_EQ(tcp_owner(AF_INET, table.data(), table.size(), endpoint("127.0.0.1", 50001), server),
            std::nullopt);
}

// A process younger than the connection only inherited the row's process id.
TEST(WindowsSockets, ConnectionOwnerIsNoYoungerThanTheConnection) {
  struct Case {
    const char* name;
    std::uint64_t connection, process;
    bool want;
  };
  // The connection's create time is the bound: a process created later than it gets false; a zero
  // time for the connection accepts any process.
  const Case cases[] = {
      {"created before the connection", 5000, 4000, true},
      {"created at the same tick", 5000, 5000, true},
      {"created after: a reused id", 5000, 5001, false},
      {"no time recorded for the connection", 0, 5001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_own_connection(c.connection, c.process), c.want);
  }
}

// A client of this same process and account is recognised as such, whatever the family of its
// own socket, where the system names the owner of a dual-stack connection; where it does not,
// that client is nobody the check knows.
TEST(WindowsSockets, PeerOfTheSameAccount) {
  // Asked once up front: whether this system reports an owner for dual-stack connections decides
  // what the dual-stack case expects.
  const bool dual_stack_named = testing::system_names_dual_stack_owners();
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = local_port(*listener).value();
  const std::pair<const char*, testing::ClientSocket> kinds[] = {
      {"IPv4", testing::ClientSocket::ipv4}, {"dual-stack", testing::ClientSocket::dual_stack}};
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    if (kind == testing::ClientSocket::dual_stack && !dual_stack_named) {
      std::cout << "this system names no owner of a dual-stack connection\n";
    }
    testing::LoopbackClient client(port, kind);
    ASSERT_TRUE(client.connected());
    // Sent before the check, as every client's request is.
    ASSERT_TRUE(client.send("x"));
    // The client has already connected and sent, so this accept finds its connection without
    // waiting.
    auto accepted = accept_connection(*listener);
    ASSERT_TRUE(accepted.ok() && accepted->has_value());
    PeerCheck check;
    const auto same = check.same_user(**accepted);
    ASSERT_TRUE(same.ok()) << same.error();
    // An IPv4 client must always be recognised; a dual-stack one only where the system names such
    // owners.
    EXPECT_EQ(*same, kind == testing::ClientSocket::ipv4 || dual_stack_named);
  }
}

}  // namespace
}  // namespace kestrow
