// Which account is on the other end of a loopback connection.
#pragma once

#include <cstdint>

#include "platform/socket.h"
#include "result.h"

namespace kestrow {

// Tells whether the socket at the other end of a connection belongs to this process's own user
// account. Keeps the channel it asks the system through (a netlink socket on Linux) open from
// its first use on, and opens it again after a failure.
class PeerCheck {
 public:
  PeerCheck() = default;
  ~PeerCheck();
  PeerCheck(const PeerCheck&) = delete;
  PeerCheck& operator=(const PeerCheck&) = delete;

  // An error when the system cannot tell (callers refuse then).
  Result<bool> same_user(const Socket& connection);

 private:
  std::intptr_t channel_ = -1;
  unsigned loopback_ = 0;  // the loopback device's index, learnt with the channel (Linux)
};

}  // namespace kestrow
