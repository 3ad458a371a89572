// kestrow.exe as a child process: the headless start, its loopback web on 127.0.0.1, and a
// credential sealed with DPAPI that outlives the process.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "beside_tests.h"
#include "credential_store.h"
#include "dual_stack_owner.h"
#include "every_route.h"
#include "loopback_client.h"
#include "platform/socket.h"
#include "temp_home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::round_trip;
using namespace std::chrono_literals;
using testing::read_text;
using testing::ScopedEnv;

// Deadline shared by waiting for output and waiting for the exit.
constexpr auto kStartLimit = 20s;  // Wine starts a process slowly

// Each start and each start failure message uses this path.
fs::path program_path() { return testing::beside_tests(L"kestrow.exe"); }

// The program with standard output and standard error in files; it inherits this process's
// environment (set with ScopedEnv before the start). Killed when dropped.
class Program {
 public:
  // Opens both files as inheritable handles, starts kestrow.exe with them as its standard output
  // and error, then closes this process's copies so only the child holds them. A failed start is
  // reported through EXPECT_TRUE and leaves process_ null, so the destructor and wait_exit do
  // nothing.
  Program(const fs::path& out, const fs::path& err, const std::wstring& args = L"")
      : out_(out), err_(err) {
    // bInheritHandle TRUE makes both file handles inheritable; the TRUE inherit flag given to
    // CreateProcessW passes them to the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Read sharing lets out() and err() read the files while the child still has them open for
    // writing.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // CREATE_ALWAYS truncates a file left by an earlier Program with the same path, as in
    // SealedCredentialSurvivesRestarts where every run writes to "out"; otherwise wait_for_output
    // would find the previous run's line at once.
    HANDLE out_file = ::CreateFileW(out.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err_file = ::CreateFileW(err.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input.
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    // The path is quoted so a space in it does not split the command line; args are appended as
    // given.
    std::wstring command = L"\"" + program_path().wstring() + L"\"";
    if (!args.empty()) command += L" " + args;
    PROCESS_INFORMATION info{};
    // command.data() is a writable buffer, since CreateProcessW may modify the command line it is
    // given.
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &info) != 0;
    EXPECT_TRUE(started_) << "cannot start " << program_path().string();
    if (started_) {
      // Only the process handle is kept; the thread handle is closed at once.
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
    ::CloseHandle(out_file);
    ::CloseHandle(err_file);
  }
  // A child still running is killed with exit code 9, and the wait of up to 10 s lets it end
  // before the handle closes, so a following Program on the same port or files starts after this
  // one is gone.
  ~Program() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 9);
      ::WaitForSingleObject(process_, 10000);
      ::CloseHandle(process_);
    }
  }
  // A copy would terminate and close the same process handle twice.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Rereads the whole file on every call.
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  // Polls every 20 ms until text appears in standard output or kStartLimit passes; the do-while
  // looks at the output at least once.
  bool wait_for_output(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    do {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The exit status once the process has ended; -1 when it is still running at the limit.
  long wait_exit() const {
    // kStartLimit / 1ms is 20000, the wait in milliseconds.
    if (process_ == nullptr ||
        ::WaitForSingleObject(process_, static_cast<DWORD>(kStartLimit / 1ms)) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    return static_cast<long>(status);
  }

 private:
  fs::path out_, err_;
  bool started_ = false;
  HANDLE process_ = nullptr;
};

// Binds a loopback listener on port 0 so the system picks a free port and returns that port; gives
// 0, after a failed EXPECT, when no listener was made.
std::uint16_t free_port() {
  auto socket = listen_loopback(0);
  EXPECT_TRUE(socket.ok());
  return socket ? local_port(*socket).value() : 0;
}

// Builds the exact bytes expected for a JSON answer so tests compare whole responses;
// json_answer(200, "OK", "{}") ends with "Content-Length: 2\r\nConnection: close\r\n\r\n{}".
std::string json_answer(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// link_id and code are raw JSON values, so callers pass "null" or an already quoted string; paired
// is true exactly when link_id is not the text null, so status_body("\"link-7\"", "null") gives
// "paired":true.
std::string status_body(const std::string& link_id, const std::string& code) {
  return "{\"link_id\":" + link_id + ",\"paired\":" + (link_id == "null" ? "false" : "true") +
         ",\"pending_code\":" + code +
         ",\"pending_expires_at\":null,\"session_active\":false,\"update_verdict\":\"not_"
         "checked\",\"version\":\"0.2.0\"}";
}

class WindowsHeadless : public testing::TempHome {
 protected:
  // Must run before a Program is constructed, since the child takes the environment at its start.
  void start_env(std::uint16_t port) {
    env_.push_back(std::make_unique<ScopedEnv>("KESTROW_HEADLESS", "1"));
    env_.push_back(std::make_unique<ScopedEnv>("KESTROW_PORT", std::to_string(port)));
  }
  // The ScopedEnv objects are destroyed before TempHome's own teardown runs.
  void TearDown() override {
    env_.clear();
    TempHome::TearDown();
  }
  fs::path file(const std::string& name) const { return root() / name; }
  // Tests match this log text whole.
  std::string log() const { return read_text(home() / "logs" / "kestrow.log"); }

  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(WindowsHeadless, ServesTheSameBytesAsEveryBuild) {
  const std::uint16_t port = free_port();
  start_env(port);
  Program program(file("out"), file("err"));
  // Waiting for the last startup line means the listener is up before any request.
  ASSERT_TRUE(program.wait_for_output("local web on")) << program.err();
  EXPECT_EQ(program.out(),
            "kestrow 0.2.0 starting (paired=false, update=None)\nlocal web on "
            "http://127.0.0.1:" +
                std::to_string(port) + "/ (6 routes, read-only mirror + local actions only)\n");
  // The log must hold exactly these two lines, each behind a number; any other line fails the
  // match.
  EXPECT_TRUE(std::regex_match(log(), std::regex("[0-9]+ executor assembled \\(traces sealed "
                                                 "under <home>/traces\\)\n[0-9]+ start "
                                                 "mode=headless\n")))
      << log();

  // A query string gives the same answer as the bare path.
  EXPECT_EQ(round_trip(port, "GET /api/local/status?x=1 HTTP/1.1\r\n\r\n"),
            json_answer(200, "OK", status_body("null", "null")));
  EXPECT_EQ(round_trip(port, "GET /api/local/mirror HTTP/1.1\r\n\r\n"),
            json_answer(200, "OK", "{\"systems\":[]}"));
  // A begin from a foreign origin is refused with the exact forbidden_origin body.
  EXPECT_EQ(round_trip(port,
                       "POST /api/local/pairing/begin HTTP/1.1\r\nHost: localhost\r\n"
                       "Origin: http://evil.example\r\n\r\n"),
            json_answer(403, "Forbidden", "{\"error\":\"forbidden_origin\"}"));
  // A page on another loopback port is not Kestrow's own.
  EXPECT_EQ(round_trip(port,
                       "POST /api/local/pairing/begin HTTP/1.1\r\nHost: localhost\r\n"
                       "Origin: http://localhost:" +
                           std::to_string(port + 1) + "\r\n\r\n"),
            json_answer(403, "Forbidden", "{\"error\":\"forbidden_origin\"}"));

  // Same-origin begin answers with the new six-digit pending code.
  const std::string begun = round_trip(
      port, "POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(begun, m, std::regex("\"pending_code\":\"([0-9]{6})\""))) << begun;
  // Quoted so status_body inserts it as a JSON string.
  const std::string code = '"' + m[1].str() + '"';
  EXPECT_EQ(begun, json_answer(200, "OK", status_body("null", code)));
  EXPECT_EQ(round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n"),
            json_answer(200, "OK", status_body("null", code)));

  const std::string page = round_trip(port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html")) << page;
  // The page carries the pending code.
  EXPECT_NE(page.find(m[1].str()), std::string::npos);
  // A lowercase method is not matched, so the request gets 404.
  EXPECT_TRUE(round_trip(port, "get / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404 Not Found\r\n"));
}

// This account's programs are served whatever the family of their own socket: IPv4, or a
// dual-mode IPv6 one reaching 127.0.0.1 through ::ffff:127.0.0.1, as .NET and Java open theirs.
// Where the system names no owner of the latter (Wine), it is refused and changes nothing.
// This account's client is served on 127.0.0.1, through the mapped address and on [::1], where
// the system names the owner of the connection; where it does not, the client is nobody the check
// knows, and nothing changes.
TEST_F(WindowsHeadless, OwnClientOfEverySocketFamilyIsServedOnEveryRoute) {
  // What the system reports decides which client families expect service and which expect
  // forbidden_user.
  const bool dual_stack_named = testing::system_names_dual_stack_owners();
  if (!dual_stack_named) std::cout << "this system names no owner of a dual-stack connection\n";
  const bool ipv6_named = testing::system_names_ipv6_owners();
  if (!ipv6_named) std::cout << "this system names no owner of a connection to [::1]\n";
  const std::uint16_t port = free_port();
  start_env(port);
  Program program(file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on")) << program.err();
  struct Kind {
    const char* name;
    testing::ClientSocket kind;
    bool served;
  };
  const Kind kinds[] = {
      {"IPv4", testing::ClientSocket::ipv4, true},
      {"dual-stack", testing::ClientSocket::dual_stack, dual_stack_named},
      {"[::1]", testing::ClientSocket::ipv6, ipv6_named},
  };
  // For each family, first checks that a client of that family can connect, then sends every route
  // through that family.
  for (const auto& [name, kind, served] : kinds) {
    ASSERT_TRUE(testing::LoopbackClient(port, kind).connected()) << name;
    // Fetched through round_trip's default socket, to show afterwards that refused requests
    // changed nothing.
    const std::string status_before = round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n");
    for (const auto& route : testing::kEveryRoute) {
      SCOPED_TRACE(std::string(name) + ": " + route.method + " " + route.path);
      const std::string answer = round_trip(
          port,
          std::string(route.method) + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          kind);
      if (served) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_NE(answer.find(route.body_part), std::string::npos) << answer;
      } else {
        // A client the check cannot name gets exactly the forbidden_user answer.
        EXPECT_EQ(answer, json_answer(403, "Forbidden", R"({"error":"forbidden_user"})"));
      }
    }
    if (!served) {
      EXPECT_EQ(round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n"), status_before);
    }
  }
  // In every case the log holds no "peer check" text.
  EXPECT_EQ(log().find("peer check"), std::string::npos) << log();
}

// The credential is sealed by this process and opened by two later runs of the program.
TEST_F(WindowsHeadless, SealedCredentialSurvivesRestarts) {
  const fs::path credential = home() / "credential.json";
  // Saved through the store in this test process; the file must not hold the token in clear text.
  ASSERT_TRUE(open_credential_store(credential)->save_credential({"link-7", "tok-s3cret"}).ok());
  ASSERT_EQ(read_text(credential).find("tok-s3cret"), std::string::npos);

  const std::uint16_t port = free_port();
  start_env(port);
  // Two separate processes each open the credential, so it outlives every run.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Program program(file("out"), file("err"));
    ASSERT_TRUE(program.wait_for_output("local web on")) << program.err();
    // paired=true shows that startup opened the sealed credential.
    EXPECT_TRUE(program.out().starts_with("kestrow 0.2.0 starting (paired=true, update=None)\n"))
        << program.out();
    EXPECT_EQ(round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n"),
              json_answer(200, "OK", status_body("\"link-7\"", "null")));
  }

  // A third run unbinds; afterwards the status is unpaired and the credential file is gone.
  Program last(file("out"), file("err"));
  ASSERT_TRUE(last.wait_for_output("local web on")) << last.err();
  const std::string unbound =
      round_trip(port, "POST /api/local/unbind HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(unbound, json_answer(200, "OK", "{\"ok\":true}"));
  EXPECT_EQ(round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n"),
            json_answer(200, "OK", status_body("null", "null")));
  EXPECT_FALSE(fs::exists(credential));
}

// --help and --version print to the redirected output and end before either start mode runs:
// the home directory stays empty (a windowed start would log there at once).
TEST_F(WindowsHeadless, HelpAndVersionStartNothing) {
  struct Case {
    const char* name;
    const wchar_t* args;
    bool headless;
    const char* starts;
  };
  const Case cases[] = {
      {"version, windowed", L"--version", false, "kestrow 0.2.0\n"},
      {"version, headless", L"--version", true, "kestrow 0.2.0\n"},
      {"help, windowed", L"--minimized --help", false, "Usage: kestrow [--minimized]\n"},
      {"help, headless", L"--help", true, "Usage: kestrow [--minimized]\n"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windowed cases pass nullopt for the variable; each iteration's ScopedEnv ends with that
    // iteration.
    ScopedEnv headless("KESTROW_HEADLESS",
                       c.headless ? std::optional<std::string>("1") : std::nullopt);
    const std::string n = std::to_string(run++);
    // Each case writes its own numbered output files.
    Program program(file("out" + n), file("err" + n), c.args);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_TRUE(program.out().starts_with(c.starts)) << program.out();
    EXPECT_EQ(program.err(), "");
    // An empty home shows that neither start mode ran.
    EXPECT_TRUE(fs::is_empty(home()));
  }
  // One more help run checks that the text names each option, variable, the default home and the
  // default address.
  Program help(file("help"), file("help-err"), L"--help");
  ASSERT_EQ(help.wait_exit(), 0);
  for (const char* part : {"--minimized", "KESTROW_HEADLESS", "KESTROW_PORT", "KESTROW_HOME",
                           "%LOCALAPPDATA%\\kestrow", "http://127.0.0.1:17654/"}) {
    EXPECT_NE(help.out().find(part), std::string::npos) << part;
  }
}

TEST_F(WindowsHeadless, SecondProcessOnThePortStopsAtTheBind) {
  const std::uint16_t port = free_port();
  start_env(port);
  Program first(file("out1"), file("err1"));
  ASSERT_TRUE(first.wait_for_output("local web on")) << first.err();
  Program second(file("out2"), file("err2"));
  // The second process exits with 101 after its bind fails.
  EXPECT_EQ(second.wait_exit(), 101);
  // 10048 is the Windows Sockets code for an address already in use.
  EXPECT_TRUE(std::regex_match(second.err(), std::regex("bind loopback: [^\r\n]+ \\(os error "
                                                        "10048\\)\n")))
      << second.err();
  // The second process printed its starting line and nothing after it.
  EXPECT_EQ(second.out(), "kestrow 0.2.0 starting (paired=false, update=None)\n");
  // The first process keeps serving.
  EXPECT_TRUE(round_trip(port, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace kestrow
