// A plain client of a server on 127.0.0.1 or [::1] for the tests of both platforms; every call is
// bounded by a 10 s time limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrow::testing {

// The client's own socket: IPv4, a dual-stack IPv6 one that reaches 127.0.0.1 through the
// mapped address ::ffff:127.0.0.1 (as many runtimes open every client socket), or an IPv6 one
// that reaches the server on [::1] (as browsers try `localhost` first).
enum class ClientSocket { ipv4, dual_stack, ipv6 };

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, ClientSocket kind = ClientSocket::ipv4);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  // Every byte in one call; false once the server has closed the connection.
  bool send(std::string_view bytes);
  void end_sending();
  // Everything until the server closes; "<error>" appended when the read failed instead.
  std::string read_all();
  // Closes with a reset instead of an orderly hang-up.
  void reset();

 private:
  std::intptr_t socket_;
  bool connected_ = false;
};

// One request as raw bytes and the whole answer; "<no connection>" when none was made.
std::string round_trip(std::uint16_t port, std::string_view request,
                       ClientSocket kind = ClientSocket::ipv4);

}  // namespace kestrow::testing
