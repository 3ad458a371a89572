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
  ~PeerCheck();  // NOLINT(performance-trivially-destructible): closes the Linux channel
  PeerCheck(const PeerCheck&) = delete;
  PeerCheck& operator=(const PeerCheck&) = delete;

  // An error when the system cannot tell (callers refuse then).
  Result<bool> same_user(const Socket& connection);

 private:
  // The Linux channel; Windows asks the TCP table instead.
  [[maybe_unused]] std::intptr_t channel_ = -1;
  [[maybe_unused]] unsigned loopback_ = 0;  // the loopback device's index, learnt with the channel
};

}  // namespace kestrow
