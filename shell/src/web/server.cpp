#include "web/server.h"

#include <thread>

#include "vault/home.h"
#include "web/http.h"

namespace kestrow {
namespace {

void serve_one(const Socket& listener, Locked<WebState>& state,
               std::chrono::milliseconds time_limit) {
  auto connection = accept_connection(listener, time_limit);
  if (!connection) {
    // Out of descriptors and the like: give the system a moment instead of spinning a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  // A failed or timed-out receive is closed without an answer.
  if (const auto received = receive_once(*connection, kMaxRequestBytes)) {
    (void)send_all(*connection, answer_request(state, *received));  // a failed write is ignored
  }
  close_connection(*connection);
}

}  // namespace

// Takes its share of the state for as long as it serves.
void serve_local_web(Socket listener,
                     SharedWebState state) {  // NOLINT(performance-unnecessary-value-param)
  for (;;) serve_one(listener, *state, kConnectionTimeLimit);
}

// A stop token is a shared handle, taken by value like std::jthread passes it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void serve_local_web_until(const Socket& listener, Locked<WebState>& state, std::stop_token stop,
                           std::chrono::milliseconds time_limit) {
  while (!stop.stop_requested()) serve_one(listener, state, time_limit);
}

void run_local_web(const std::filesystem::path& home, SharedWebState state, std::uint16_t port) {
  ignore_broken_pipe();
  auto listener = listen_loopback(port);
  if (!listener) {
    append_log(home, "debug web bind failed: " + listener.error());
    return;
  }
  serve_local_web(std::move(listener.value()), std::move(state));
}

}  // namespace kestrow
