// Layers, each using only those before it: platform -> vault, JSON -> store, update, settings
// -> runtime -> web -> app. Inside web/: http (pure) and routes, joined by exchange, served by
// server.
// The loopback HTTP server: one thread that waits on the listener and every open connection at
// once, one request per connection, one answer at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "platform/socket.h"
#include "runtime/web_state.h"
#include "web/http.h"

namespace kestrow {

// How long a connection has from its accept to send its whole header block.
inline constexpr std::chrono::milliseconds kConnectionTimeLimit{5000};
// Connections waiting for their request at once; past this the oldest one is closed.
inline constexpr std::size_t kMaxOpenConnections = 256;

// Serves on bound listeners (127.0.0.1, and [::1] where held); never returns. `home` takes the
// server's own log lines. While another program holds [::1], requests that name `localhost` or
// `[::1]` are refused.
[[noreturn]] void serve_local_web(const std::filesystem::path& home, LoopbackListeners listeners,
                                  SharedWebState state);

// The same loop, ending soon after a stop is requested; for callers that need to end it.
void serve_local_web_until(const std::filesystem::path& home, const LoopbackListeners& listeners,
                           Locked<WebState>& state, const std::stop_token& stop,
                           std::chrono::milliseconds time_limit = kConnectionTimeLimit);
// On one listener alone, with every loopback name allowed.
void serve_local_web_until(const std::filesystem::path& home, const Socket& listener,
                           Locked<WebState>& state, const std::stop_token& stop,
                           std::chrono::milliseconds time_limit = kConnectionTimeLimit);

// The one log line for an [::1] that another program holds ("debug web [::1] taken: ...").
void note_ipv6_taken(const std::filesystem::path& home, const LoopbackListeners& listeners);

// Binds 127.0.0.1:port and [::1]:port and serves. A failed bind of 127.0.0.1 is logged ("debug
// web bind failed: ...") and the call returns; otherwise it never returns.
void run_local_web(const std::filesystem::path& home, SharedWebState state, std::uint16_t port);

}  // namespace kestrow
