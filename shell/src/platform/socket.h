// TCP sockets on the loopback addresses: what the local web server needs and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrow {

// An open socket, owned exclusively and closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  std::intptr_t handle() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t handle = handle_;
    handle_ = kInvalid;
    return handle;
  }
  void close();  // one per platform

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;
};

// A listening socket on 127.0.0.1:port (backlog 128). Address reuse is on, so a restart is not
// refused by connections of an earlier process lingering in TIME_WAIT; a live listener on the
// same port still is. Port 0 lets the system pick one (see `local_port`).
Result<Socket> listen_loopback(std::uint16_t port);

// The listeners of the local web at one port: 127.0.0.1 always, and [::1] where it could be
// held. `localhost` names both addresses and clients try ::1 first, so an [::1] left free at the
// port could be taken by another account and reached through `localhost`.
struct LoopbackListeners {
  Socket ipv4;
  Socket ipv6;  // not valid when [::1] was not held
  // Another program holds [::1] at the port (or the bind failed otherwise): the system's error.
  // Unset when [::1] is held or the computer has no IPv6 (no such family or address).
  std::optional<std::string> ipv6_taken;
};

// 127.0.0.1:port as `listen_loopback` makes it (its failure is the only error), then [::1] at
// the port that got, IPv6 only, with the same address rules. Port 0 lets the system pick one
// free on both addresses.
Result<LoopbackListeners> listen_loopback_pair(std::uint16_t port);

// The port a socket is bound to.
Result<std::uint16_t> local_port(const Socket& socket);

// The next pending connection, non-blocking like the listener it came from (see
// `set_non_blocking`), without waiting; nothing when none is pending or its client gave up
// before it was taken. An error means this process or the system is short of something (out
// of descriptors or buffers): accepting again at once would fail the same way.
Result<std::optional<Socket>> accept_connection(const Socket& listener);

// Calls on the socket return at once instead of waiting.
Result<void> set_non_blocking(const Socket& socket);

// Appends what has arrived on a non-blocking connection, without waiting, until `buffer` holds
// `max` bytes. True once the peer has ended its sending side.
Result<bool> receive_available(const Socket& connection, std::string& buffer, std::size_t max);

// Sends every byte (several calls if needed). A peer that hung up is an error, never a signal;
// so is a non-blocking connection that cannot take the bytes at once.
Result<void> send_all(const Socket& connection, std::string_view bytes);

// Closes a connection whose reply has been sent. Request bytes that were never read are
// discarded first, so the close does not turn into a reset that could destroy the reply
// before the client has read it.
void close_connection(Socket& connection);

// Writes to a peer or a pipe that has gone away fail with an error instead of ending the
// process. Process-wide; call once at start.
void ignore_broken_pipe();

}  // namespace kestrow
