// Waits on many sockets at once until one of them has something to read: a pending
// connection, request bytes, or a hang-up (epoll on Linux, WSAPoll on Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/socket.h"
#include "result.h"

namespace kestrow {

class Poller {
 public:
  static Result<Poller> open();
  Poller(Poller&&) noexcept;
  Poller& operator=(Poller&&) noexcept;
  ~Poller();

  Result<void> add(const Socket& socket);
  // Before the socket is closed.
  void remove(const Socket& socket);
  // The handles of the watched sockets that are ready, after at most `limit` (none: no limit).
  // An interrupted wait gives an empty list.
  Result<std::vector<std::intptr_t>> wait(std::optional<std::chrono::milliseconds> limit);

 private:
  struct State;  // one per platform
  explicit Poller(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrow
