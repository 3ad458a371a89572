/*
 * Implements the loopback client over POSIX sockets. The constructor opens an IPv4 or IPv6 socket
 * by kind, sets 10 s receive and send limits, then connects. send, end_sending, read_all and reset
 * all act on that one descriptor. reset leaves -1 behind, so the destructor does not close it a
 * second time.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "loopback_client.h"

namespace kestrow::testing {
namespace {

int fd_of(std::intptr_t socket) { return static_cast<int>(socket); }

bool connect_to(int fd, std::uint16_t port, ClientSocket kind) {
  if (kind == ClientSocket::ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (kind == ClientSocket::dual_stack) {
    // Clears IPV6_V6ONLY so the IPv6 socket may reach the IPv4-mapped address; where the system
    // makes IPv6 sockets IPv6-only by default, the mapped connect would fail without it.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port, ClientSocket kind)
    : socket_(::socket(kind == ClientSocket::ipv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC,
                       0)) {
  const int fd = fd_of(socket_);
  // The 10 s limits make a blocked recv or send return an error instead of waiting, which read_all
  // reports as <error>.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  connected_ = connect_to(fd, port, kind);
}

LoopbackClient::~LoopbackClient() {
  if (socket_ >= 0) ::close(fd_of(socket_));
}

bool LoopbackClient::send(std::string_view bytes) {
  // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE; a
  // partial write also counts as failure.
  return ::send(fd_of(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

void LoopbackClient::end_sending() { ::shutdown(fd_of(socket_), SHUT_WR); }

std::string LoopbackClient::read_all() {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket_), buf, sizeof buf, 0);
    if (n < 0) return out + "<error>";
    // Zero bytes means the server closed its side, which ends the answer.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackClient::reset() {
  // A linger of zero seconds makes close send a reset and drop any unsent data.
  linger hard{1, 0};
  ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_of(socket_));
  socket_ = -1;
}

}  // namespace kestrow::testing
