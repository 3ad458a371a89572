#include <gtest/gtest.h>

#include <chrono>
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

using testing::Client;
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
      serve_local_web_until(listener_, *state_, stop, time_limit);
    });
  }

  void stop() {
    if (!server_.joinable()) return;
    server_.request_stop();
    { Client wake(port_); }  // the loop looks at the stop request after its next connection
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
      {"10000 bytes: parsed from the first piece", large, "HTTP/1.1 200 OK"},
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

TEST_F(WebServerTest, SilentClientIsCutOffAfterTheTimeLimit) {
  start(300ms);
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  // Queued behind the silent client: answered once its time is up.
  EXPECT_EQ(status_line(round_trip(port_, kStatusRequest)), "HTTP/1.1 200 OK");
  EXPECT_EQ(silent.read_all(), "");  // closed without an answer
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
