#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "web/http.h"
#include "web/server.h"
#include "web_fixture.h"

namespace kestrow {
namespace {

using Client = testing::LoopbackClient;
using testing::round_trip;

using namespace std::chrono_literals;

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// True when the answer is one whole response whose Content-Length counts the body's bytes.
bool well_framed(const std::string& raw) {
  static const std::regex shape(
      "HTTP/1\\.1 [0-9]{3} [A-Za-z ]+\r\nContent-Type: [^\r]+\r\nContent-Length: ([0-9]+)\r\n"
      "Connection: close\r\n(?:X-Frame-Options: DENY\r\nContent-Security-Policy: "
      "frame-ancestors 'none'\r\n)?\r\n");
  std::smatch m;
  if (!std::regex_search(raw, m, shape, std::regex_constants::match_continuous)) return false;
  return raw.size() - static_cast<std::size_t>(m.length(0)) == std::stoul(m[1]);
}

const char kStatusRequest[] = "GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class WebServerTest : public testing::WebStateTest {
 protected:
  void start(std::chrono::milliseconds time_limit = 2s) {
    state_ = make_state();
    auto listener = listen_loopback(0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    listener_ = std::move(listener.value());
    auto port = local_port(listener_);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
    server_ = std::jthread([this, time_limit](std::stop_token stop) {
      serve_local_web_until(home(), listener_, *state_, stop, time_limit);
    });
  }

  void stop() {
    if (!server_.joinable()) return;
    server_.request_stop();
    server_.join();
  }

  void TearDown() override {
    stop();
    WebStateTest::TearDown();
  }

  SharedWebState state_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::jthread server_;
};

TEST_F(WebServerTest, OneResponsePerConnectionThenClosed) {
  start();
  // Non-ASCII text in the body: the length is counted in bytes.
  state_->with([](WebState& s) { s.version = "0.2.0-\xC3\xA9\xE9\x85\x8D"; });
  const std::string raw =
      round_trip(port_, std::string(kStatusRequest) + "GET /api/local/mirror HTTP/1.1\r\n\r\n");
  const std::string body =
      R"({"link_id":null,"paired":false,"pending_code":null,"pending_expires_at":null,)"
      R"("session_active":false,"update_verdict":"not_checked","version":"0.2.0-)"
      "\xC3\xA9\xE9\x85\x8D\"}";
  EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(WebServerTest, OddRequestsAreAnsweredAndTheServerGoesOn) {
  start();
  struct Case {
    const char* name;
    std::string request;
    const char* want_status;
  };
  std::string large = "GET /api/local/status HTTP/1.1\r\nX-Pad: ";
  large.resize(10000, 'a');
  const Case cases[] = {
      {"10000 bytes without an empty line", large, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"nothing sent", "", "HTTP/1.1 404 Not Found"},
      {"request line cut short", "GE", "HTTP/1.1 404 Not Found"},
      {"invalid UTF-8", "GET /\xFF\xFE HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"foreign Host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_TRUE(client.connected());
    if (!c.request.empty()) client.send(c.request);
    client.end_sending();
    const std::string raw = client.read_all();
    EXPECT_EQ(status_line(raw), c.want_status);
    EXPECT_TRUE(well_framed(raw)) << raw;
  }
  EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, ClientsThatHangUpOrResetDoNotHurtTheServer) {
  start();
  for (int i = 0; i < 20; ++i) {
    {
      Client gone(port_);
      ASSERT_TRUE(gone.connected());
      gone.send("GET / HTTP/1.1\r\n\r\n");
      if (i % 2 == 0) gone.reset();
    }  // closed without reading the answer
    Client silent_reset(port_);
    silent_reset.reset();
  }
  const std::string raw = round_trip(port_, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(status_line(raw), "HTTP/1.1 200 OK");
  EXPECT_TRUE(well_framed(raw)) << raw;
}

// Each request as the client cuts it: the pieces go out with a pause between them, and the
// answer is the one the whole request gets.
TEST_F(WebServerTest, RequestsInPieces) {
  start();
  std::string far_host = "GET /api/local/status HTTP/1.1\r\nX-Pad: ";
  far_host += std::string(kMaxRequestBytes, 'a') + "\r\nHost: evil.example\r\n\r\n";
  const std::string status_body =
      R"({"link_id":null,"paired":false,"pending_code":null,"pending_expires_at":null,)"
      R"("session_active":false,"update_verdict":"not_checked","version":"0.2.0"})";
  std::vector<std::string> bytewise;
  for (const char c : std::string(kStatusRequest)) bytewise.emplace_back(1, c);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool half_close;  // the client ends its sending side after the last piece
    const char* want_status;
    std::string want_body;  // empty: not checked
  };
  const Case cases[] = {
      {"a foreign Host past 8192 bytes",
       {far_host},
       false,
       "HTTP/1.1 431 Request Header Fields Too Large",
       R"({"error":"request_too_large"})"},
      {"a long URL on /",
       {"GET /?" + std::string(9000, 'u') + " HTTP/1.1\r\n\r\n"},
       false,
       "HTTP/1.1 431 Request Header Fields Too Large",
       ""},
      {"GET: request line, then headers",
       {"GET /api/local/status HTTP/1.1\r\n", "Host: 127.0.0.1\r\n\r\n"},
       false,
       "HTTP/1.1 200 OK",
       status_body},
      {"POST: request line, then headers",
       {"POST /api/local/session/end HTTP/1.1\r\n", "Host: 127.0.0.1\r\n\r\n"},
       false,
       "HTTP/1.1 200 OK",
       R"({"ok":true})"},
      {"POST: the foreign Host comes later",
       {"POST /api/local/session/end HTTP/1.1\r\nHost: "
        "localhost\r\n",
        "Host: evil.example\r\n\r\n"},
       false,
       "HTTP/1.1 403 Forbidden",
       ""},
      {"one byte at a time", bytewise, false, "HTTP/1.1 200 OK", status_body},
      {"short request, then the sending side closed",
       {"GET /api/local/status"},
       true,
       "HTTP/1.1 200 OK",
       status_body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_TRUE(client.connected());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(c.pieces.size() > 2 ? 2ms : 200ms);
      client.send(c.pieces[i]);
    }
    if (c.half_close) client.end_sending();
    const std::string raw = client.read_all();
    EXPECT_EQ(status_line(raw), c.want_status);
    EXPECT_TRUE(well_framed(raw)) << raw;
    if (!c.want_body.empty()) {
      EXPECT_TRUE(raw.ends_with("\r\n\r\n" + c.want_body)) << raw;
    }
  }
}

// Clients that say nothing, or only half a request, never hold up one that is ready: with a
// time limit far longer than the client is willing to wait, only a server that answers
// whichever connection is ready first passes.
TEST_F(WebServerTest, SilentClientsDoNotDelayAReadyOne) {
  start(60s);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(silent.back()->connected());
  }
  Client half(port_);
  ASSERT_TRUE(half.connected());
  half.send("GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
  }
  // The half-sent request is still being waited for, and is answered once it is whole.
  half.send("\r\n");
  EXPECT_EQ(status_line(half.read_all()), "HTTP/1.1 200 OK");
}

// One deadline per connection from its accept, not per receive: a client that drips its
// request is cut off unanswered once its time is up, however often it sends.
TEST_F(WebServerTest, DeadlineCountsFromTheAccept) {
  start(300ms);
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  Client drip(port_);
  ASSERT_TRUE(drip.connected());
  const std::string request =
      "GET /api/local/status HTTP/1.1\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  bool cut_off = false;
  for (std::size_t i = 0; i < request.size() && !cut_off; ++i) {
    std::this_thread::sleep_for(20ms);  // 4 s for the whole request
    cut_off = !drip.send(request.substr(i, 1));
  }
  EXPECT_TRUE(cut_off);
  EXPECT_EQ(silent.read_all(), "");  // closed without an answer
  EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
}

// Past the cap of open connections the oldest one makes room; the server goes on answering.
TEST_F(WebServerTest, OldestConnectionMakesRoomPastTheCap) {
  start(60s);
  std::vector<std::unique_ptr<Client>> open;
  for (std::size_t i = 0; i < kMaxOpenConnections + 1; ++i) {
    open.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(open.back()->connected());
  }
  EXPECT_EQ(open.front()->read_all(), "");  // closed unanswered, long before its time limit
  EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
  open.back()->send(kStatusRequest);
  EXPECT_EQ(status_line(open.back()->read_all()), "HTTP/1.1 200 OK");
}

// curl's whole answer to one request on the server's port, run as `account` (empty: as this
// process); "<failed>" when the command could not run.
std::string curl_as(const std::string& account, std::uint16_t port, const char* method,
                    const char* path) {
  std::string command;
  if (!account.empty()) command = "runuser -u " + account + " -- ";
  command += "curl -s -i --max-time 10 -X " + std::string(method) +
             " http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return "<failed>";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  return ::pclose(out) == 0 ? text : "<failed>";
}

// Another account on this computer gets nothing and changes nothing, whatever it asks.
TEST_F(WebServerTest, AnotherAccountIsRefusedEverything) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody takes root (runuser)";
  if (::access("/usr/sbin/runuser", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0) {
    GTEST_SKIP() << "runuser or curl is missing";
  }
  start();
  state_->with([](WebState& s) {
    ASSERT_TRUE(s.link->bind("link-7", "secret-token").ok());
    ASSERT_TRUE(s.link->begin_pairing(true).ok());
  });
  const auto before = state_->with([](WebState& s) { return s.link->snapshot(); });
  const std::string credential = testing::read_text(credential_file());

  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {{"GET", "/api/local/status"},
                        {"GET", "/"},
                        {"POST", "/api/local/unbind"},
                        {"POST", "/api/local/pairing/begin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::string raw = curl_as("nobody", port_, c.method, c.path);
    EXPECT_EQ(status_line(raw), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"error\":\"forbidden_user\"}")) << raw;
    EXPECT_EQ(raw.find(*before.pending_code), std::string::npos);
  }
  const auto after = state_->with([](WebState& s) { return s.link->snapshot(); });
  EXPECT_TRUE(after.paired);
  EXPECT_EQ(after.pending_code, before.pending_code);
  EXPECT_EQ(testing::read_text(credential_file()), credential);

  // The same client as this account is served.
  const std::string own = curl_as("", port_, "GET", "/api/local/status");
  EXPECT_EQ(status_line(own), "HTTP/1.1 200 OK");
  EXPECT_NE(own.find(*before.pending_code), std::string::npos) << own;
}

TEST_F(WebServerTest, EightClientsAtOnce) {
  start();
  constexpr int kClients = 8;
  constexpr int kRounds = 10;
  std::vector<std::vector<std::string>> answers(kClients);
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int r = 0; r < kRounds; ++r) {
          answers[c].push_back(round_trip(
              port_, c % 2 == 0 ? std::string(kStatusRequest)
                                : "POST /api/local/pairing/begin HTTP/1.1\r\nHost: localhost\r\n"
                                  "Content-Length: 0\r\n\r\n"));
        }
      });
    }
  }
  static const std::regex code_in_answer("\"pending_code\":\"([0-9]{6})\"");
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(answers[c].size(), static_cast<std::size_t>(kRounds));
    std::string previous_code;
    for (const auto& raw : answers[c]) {
      EXPECT_EQ(status_line(raw), "HTTP/1.1 200 OK");
      EXPECT_TRUE(well_framed(raw)) << raw;
      if (c % 2 == 0) continue;
      // Every POST paired anew: another code than this client's last (two equal codes in a
      // row: one chance in a million).
      std::smatch m;
      ASSERT_TRUE(std::regex_search(raw, m, code_in_answer)) << raw;
      EXPECT_NE(m[1].str(), previous_code);
      previous_code = m[1].str();
    }
  }
}

TEST_F(WebServerTest, PortIsHeldByOneListenerAndFreeAgainAfterIt) {
  start();
  EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
  auto second = listen_loopback(port_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");

  // The server closed first, so its side of that connection lingers in TIME_WAIT; a new
  // listener on the port must still be allowed.
  stop();
  listener_.close();
  auto again = listen_loopback(port_);
  EXPECT_TRUE(again.ok()) << again.error();
}

// An [::1] socket of another program at `port`, bound with both reuse options as a squatter
// would; the error number of its bind (0 when it got the address).
int bind_ipv6_elsewhere(std::uint16_t port, Socket& holder) {
  holder = Socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = static_cast<int>(holder.handle());
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return errno;
  return ::listen(fd, 1) == 0 ? 0 : errno;
}

// 127.0.0.1 and [::1] at one port; neither can be shared, and an [::1] held elsewhere is named.
TEST(LoopbackListenersTest, BothAddressesAtOnePortAndNeitherShared) {
  auto pair = listen_loopback_pair(0);
  ASSERT_TRUE(pair.ok()) << pair.error();
  ASSERT_TRUE(pair->ipv6.valid()) << pair->ipv6_taken.value_or("no IPv6 here");
  const std::uint16_t port = local_port(pair->ipv4).value();
  EXPECT_EQ(local_port(pair->ipv6).value(), port);
  EXPECT_FALSE(pair->ipv6_taken);

  Socket squatter;
  EXPECT_EQ(bind_ipv6_elsewhere(port, squatter), EADDRINUSE);
  auto second = listen_loopback_pair(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");

  // Another program came first on [::1]: 127.0.0.1 is still held, and the failure is named.
  pair->ipv6.close();
  pair->ipv4.close();
  ASSERT_EQ(bind_ipv6_elsewhere(port, squatter), 0);
  auto beside = listen_loopback_pair(port);
  ASSERT_TRUE(beside.ok()) << beside.error();
  EXPECT_TRUE(beside->ipv4.valid());
  EXPECT_FALSE(beside->ipv6.valid());
  EXPECT_EQ(beside->ipv6_taken, "Address already in use (os error 98)");
}

TEST_F(WebServerTest, RunLocalWebLogsAFailedBind) {
  auto taken = listen_loopback(0);
  ASSERT_TRUE(taken.ok());
  const auto port = local_port(*taken);
  ASSERT_TRUE(port.ok());
  run_local_web(home(), make_state(), *port);  // returns: nothing to serve
  const std::string log = testing::read_text(home() / "logs" / "kestrow.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex("[0-9]+ debug web bind failed: Address already in use \\(os error 98\\)\n")))
      << log;
}

}  // namespace
}  // namespace kestrow
