#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../core/web_fixture.h"
#include "runtime/actions.h"
#include "web/server.h"

namespace kestrow {
namespace {

// The six-digit pending code in an answer, or "" without one. Plain string checks: the regex
// engine's locale cache trips the race detector.
std::string code_in(const std::string& raw) {
  const std::string key = "\"pending_code\":\"";
  const std::size_t at = raw.find(key);
  if (at == std::string::npos || raw.size() < at + key.size() + 7) return "";
  const std::string code = raw.substr(at + key.size(), 7);
  const bool digits = code[6] == '"' && std::all_of(code.begin(), code.end() - 1,
                                                    [](char c) { return c >= '0' && c <= '9'; });
  return digits ? code.substr(0, 6) : "";
}

class WebConcurrencyTest : public testing::WebStateTest {};

// The server handles requests while the window's actions run on other threads: every answer
// is a whole response, and every pairing, from either side, issues a new code and offer.
TEST_F(WebConcurrencyTest, ServerAndLocalActionsShareTheState) {
  auto state = make_state();
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = local_port(*listener).value();
  std::jthread server([&](std::stop_token stop) {
    serve_local_web_until(home(), *listener, *state, stop, std::chrono::seconds(2));
  });

  constexpr int kRounds = 40;
  std::atomic<int> bad_answers{0};
  std::atomic<int> web_pairings{0};
  std::atomic<int> repeated_codes{0};
  std::vector<std::string> nonces;  // one after each local pairing, by the local thread only
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!begin_pairing(*state).ok()) ++bad_answers;
        nonces.push_back(state->with([](WebState& s) {
          const auto offer = s.link->snapshot().offer;
          return offer ? offer->nonce : std::string();
        }));
        (void)read_status(*state);
        (void)end_session(*state);
      }
    });
    for (int c = 0; c < 2; ++c) {
      threads.emplace_back([&] {
        std::string previous;
        for (int i = 0; i < kRounds; ++i) {
          const std::string raw = testing::round_trip(
              port, "POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          const std::string code = code_in(raw);
          if (raw.starts_with("HTTP/1.1 200 OK\r\n") && !code.empty()) {
            ++web_pairings;
          } else {
            ++bad_answers;
          }
          // Each answer follows a pairing of its own, so it carries another code than the last
          // (two equal codes in a row: one chance in a million).
          if (code == previous) ++repeated_codes;
          previous = code;
        }
      });
    }
  }
  server.request_stop();
  server.join();

  EXPECT_EQ(bad_answers, 0);
  EXPECT_EQ(web_pairings, 2 * kRounds);
  EXPECT_EQ(repeated_codes, 0);
  // At least one pairing lies between two of these readings, so no nonce comes back.
  ASSERT_EQ(nonces.size(), static_cast<std::size_t>(kRounds));
  std::sort(nonces.begin(), nonces.end());
  EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());
  EXPECT_FALSE(nonces.front().empty());
}

}  // namespace
}  // namespace kestrow
