// Which account is on the other end of a loopback connection.
#pragma once

#include "platform/socket.h"
#include "result.h"

namespace kestrow {

// True when the socket at the other end of `connection` belongs to this process's own user
// account; an error when the system cannot tell (callers refuse then).
Result<bool> peer_is_same_user(const Socket& connection);

}  // namespace kestrow
