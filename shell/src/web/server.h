// The loopback HTTP server: one thread, one connection at a time, one request per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "platform/socket.h"
#include "runtime/web_state.h"

namespace kestrow {

// How long one connection may take to send its request or take its answer.
inline constexpr std::chrono::milliseconds kConnectionTimeLimit{5000};

// Serves connections one after another on a bound listener; never returns.
[[noreturn]] void serve_local_web(Socket listener, SharedWebState state);

// The same loop, ending once a stop is requested and the next connection (or accept failure)
// comes in; for callers that need to end it.
void serve_local_web_until(const Socket& listener, Locked<WebState>& state, std::stop_token stop,
                           std::chrono::milliseconds time_limit = kConnectionTimeLimit);

// Binds 127.0.0.1:port and serves. A failed bind is logged ("debug web bind failed: ...") and
// the call returns; otherwise it never returns.
void run_local_web(const std::filesystem::path& home, SharedWebState state, std::uint16_t port);

}  // namespace kestrow
