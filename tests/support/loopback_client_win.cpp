/*
 * Implements the same loopback client over Winsock. Each client starts Winsock for itself, and its
 * destructor releases that one count. The socket gets 10 s limits, given in milliseconds, and
 * connect_to chooses the address by kind as on POSIX. reset closes with a hard reset and leaves
 * INVALID_SOCKET, so the destructor then only calls WSACleanup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "loopback_client.h"

namespace kestrow::testing {
namespace {

SOCKET sock_of(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock counts its users: a client may come before anything else in the process started it.
std::intptr_t open_socket(ClientSocket kind) {
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  // The socket is opened only after WSAStartup, since Winsock socket calls fail until it has run
  // in the process.
  return static_cast<std::intptr_t>(
      ::socket(kind == ClientSocket::ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP));
}

bool connect_to(SOCKET s, std::uint16_t port, ClientSocket kind) {
  if (kind == ClientSocket::ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    address.sin6_addr = in6addr_loopback;
    return ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (kind == ClientSocket::dual_stack) {
    // Windows makes IPv6 sockets IPv6-only unless told otherwise, as .NET does.
    const DWORD off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    return ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port, ClientSocket kind) : socket_(open_socket(kind)) {
  const SOCKET s = sock_of(socket_);
  // Winsock takes these timeouts as a DWORD of milliseconds rather than a timeval, so 10000 is the
  // 10 s limit.
  const DWORD limit = 10000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  connected_ = connect_to(s, port, kind);
}

LoopbackClient::~LoopbackClient() {
  // The WSACleanup balances this client's own WSAStartup, whether or not a socket was opened or
  // already reset.
  if (socket_ != static_cast<std::intptr_t>(INVALID_SOCKET)) ::closesocket(sock_of(socket_));
  ::WSACleanup();
}

bool LoopbackClient::send(std::string_view bytes) {
  // Winsock's send takes an int length, so a larger span is refused here instead of being cut
  // short by the cast.
  if (bytes.size() > INT_MAX) return false;
  // There is no retry: a short send counts as failure, as on POSIX.
  return ::send(sock_of(socket_), bytes.data(), static_cast<int>(bytes.size()), 0) ==
         static_cast<int>(bytes.size());
}

void LoopbackClient::end_sending() { ::shutdown(sock_of(socket_), SD_SEND); }

std::string LoopbackClient::read_all() {
  std::string out;
  char buf[4096];
  for (;;) {
    const int n = ::recv(sock_of(socket_), buf, sizeof buf, 0);
    // A timeout after 10 s or a reset from the server shows as SOCKET_ERROR, a negative count.
    if (n < 0) return out + "<error>";
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackClient::reset() {
  // l_onoff 1 with l_linger 0 makes closesocket abort the connection with a reset.
  const linger hard{1, 0};
  ::setsockopt(sock_of(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
  ::closesocket(sock_of(socket_));
  socket_ = static_cast<std::intptr_t>(INVALID_SOCKET);
}

}  // namespace kestrow::testing
