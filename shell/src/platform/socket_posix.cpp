#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace kestrow {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

void Socket::close() {
  if (valid()) ::close(static_cast<int>(release()));
}

namespace {

// A listener on `address`, with the system's error number when it cannot be made. SO_REUSEADDR
// only (never SO_REUSEPORT, which would let a second listener share the address).
struct Listening {
  Socket socket;
  int error = 0;
};

Listening listen_on(const sockaddr* address, socklen_t size) {
  Listening out{Socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  const int fd = fd_of(out.socket);
  const int on = 1;
  const bool made = out.socket.valid() &&
                    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    (address->sa_family != AF_INET6 ||
                     ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
                    ::bind(fd, address, size) == 0 && ::listen(fd, 128) == 0;
  if (!made) {
    out.error = errno;
    out.socket.close();
  }
  return out;
}

Listening listen_ipv4(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

Listening listen_ipv6(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Whether the computer has ::1, whatever this process may do: the kernel lists its IPv6
// addresses, ::1 among them, in /proc/net/if_inet6 while IPv6 is on.
bool system_has_ipv6_loopback() {
  std::ifstream list("/proc/net/if_inet6");
  for (std::string line; std::getline(list, line);) {
    if (line.starts_with("00000000000000000000000000000001 ")) return true;
  }
  return false;
}

// No IPv6 in the kernel, or no ::1 on this computer (IPv6 switched off): nobody can hold [::1].
// A process kept from IPv6 sockets (a service's address-family restriction) fails as a kernel
// without IPv6 would, while other programs may still hold [::1]; the system's own list tells
// the two apart.
bool no_ipv6(int error) {
  if (error == EADDRNOTAVAIL) return true;
  return (error == EAFNOSUPPORT || error == EPROTONOSUPPORT) && !system_has_ipv6_loopback();
}

}  // namespace

Result<Socket> listen_loopback(std::uint16_t port) {
  Listening ipv4 = listen_ipv4(port);
  if (!ipv4.socket.valid()) return fail(os_error_text(ipv4.error));
  return std::move(ipv4.socket);
}

Result<LoopbackListeners> listen_loopback_pair(std::uint16_t port) {
  // A port the system picks is free on 127.0.0.1 only; another is tried while ::1 has it.
  for (int attempt = 0;; ++attempt) {
    Listening ipv4 = listen_ipv4(port);
    if (!ipv4.socket.valid()) return fail(os_error_text(ipv4.error));
    const auto bound = local_port(ipv4.socket);
    if (!bound) return fail(bound.error());
    Listening ipv6 = listen_ipv6(*bound);
    if (port == 0 && ipv6.error == EADDRINUSE && attempt < 16) continue;
    LoopbackListeners out{std::move(ipv4.socket), std::move(ipv6.socket), std::nullopt};
    if (!out.ipv6.valid() && !no_ipv6(ipv6.error)) out.ipv6_taken = os_error_text(ipv6.error);
    return out;
  }
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_os_error());
  }
  // The port sits at the same place in both families' addresses.
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
  return static_cast<std::uint16_t>(ntohs(ipv4->sin_port));
}

Result<std::optional<Socket>> accept_connection(const Socket& listener) {
  Socket connection(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.valid()) return std::optional<Socket>(std::move(connection));
  // Nothing pending, or a client that gave up: nothing to do. Anything else is a shortage.
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
      error == EPROTO) {
    return std::optional<Socket>();
  }
  return fail(os_error_text(error));
}

Result<void> set_non_blocking(const Socket& socket) {
  const int flags = ::fcntl(fd_of(socket), F_GETFL);
  if (flags < 0 || ::fcntl(fd_of(socket), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(last_os_error());
  }
  return {};
}

Result<bool> receive_available(const Socket& connection, std::string& buffer, std::size_t max) {
  while (buffer.size() < max) {
    const std::size_t had = buffer.size();
    buffer.resize(max);
    const ssize_t n = ::recv(fd_of(connection), buffer.data() + had, max - had, 0);
    buffer.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return fail(last_os_error());
    }
    // Less than there was room for: nothing more has arrived, and asking again would only say so.
    if (static_cast<std::size_t>(n) < max - had) return false;
  }
  return false;
}

Result<void> send_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_of(connection), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void close_connection(Socket& connection) {
  // Bounded: a client that keeps sending is cut off after this much.
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    if (::recv(fd_of(connection), sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  connection.close();
}

void ignore_broken_pipe() { (void)std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kestrow
