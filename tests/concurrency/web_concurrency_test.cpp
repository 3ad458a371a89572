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

// Plain string checks: the regex engine's locale cache trips the race detector.
bool has_code(const std::string& raw) {
  const std::string key = "\"pending_code\":\"";
  const std::size_t at = raw.find(key);
  if (at == std::string::npos || raw.size() < at + key.size() + 7) return false;
  const std::string code = raw.substr(at + key.size(), 7);
  return code[6] == '"' &&
         std::all_of(code.begin(), code.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

class WebConcurrencyTest : public testing::WebStateTest {};

// The server handles requests while the window's actions run on other threads: every answer
// is a whole response, and the code counter shows that no pairing was lost.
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
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!begin_pairing(*state).ok()) ++bad_answers;
        (void)read_status(*state);
        (void)end_session(*state);
      }
    });
    for (int c = 0; c < 2; ++c) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string raw = testing::round_trip(
              port, "POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          if (raw.starts_with("HTTP/1.1 200 OK\r\n") && has_code(raw)) {
            ++web_pairings;
          } else {
            ++bad_answers;
          }
        }
      });
    }
  }
  server.request_stop();
  server.join();

  EXPECT_EQ(bad_answers, 0);
  EXPECT_EQ(web_pairings, 2 * kRounds);
  const auto counter = state->with(
      [](WebState& s) { return static_cast<SkeletonLink&>(*s.link).pairing_counter(); });
  EXPECT_EQ(counter, 2u * 3 * kRounds);
}

}  // namespace
}  // namespace kestrow
