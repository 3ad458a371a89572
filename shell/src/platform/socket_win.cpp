// Winsock 2. Sockets are opened without handle inheritance, so a child process never holds the
// listening port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/winsock_win.h"

namespace kestrow {
namespace {

SOCKET sock_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

std::intptr_t handle_of(SOCKET s) { return static_cast<std::intptr_t>(s); }

// Every call but the listeners' is made with a socket that exists, so Winsock is loaded.
const Winsock& ws() { return *winsock(); }

Error socket_fail() { return fail(os_error_text(ws().last_error())); }

// Network order is big-endian, and Windows runs little-endian only.
constexpr std::uint16_t network_order(std::uint16_t value) {
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

}  // namespace

static_assert(static_cast<std::intptr_t>(INVALID_SOCKET) == -1);

void Socket::close() {
  if (valid()) ws().close(static_cast<SOCKET>(release()));
}

namespace {

// A listener on `address`, with the system's error code when it cannot be made.
struct Listening {
  Socket socket;
  int error = 0;
};

Listening listen_on(const sockaddr* address, int size) {
  Listening out{Socket(handle_of(ws().open(address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                           WSA_FLAG_NO_HANDLE_INHERIT)))};
  const SOCKET s = sock_of(out.socket);
  // Exclusive use: on Windows SO_REUSEADDR would let another process bind the same port and
  // take connections meant for this one.
  const BOOL on = TRUE;
  const bool made = out.socket.valid() &&
                    ws().set_option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                    reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
                    (address->sa_family != AF_INET6 ||
                     ws().set_option(s, IPPROTO_IPV6, IPV6_V6ONLY,
                                     reinterpret_cast<const char*>(&on), sizeof on) == 0) &&
                    ws().bind(s, address, size) == 0 && ws().listen(s, 128) == 0;
  if (!made) {
    out.error = ws().last_error();
    out.socket.close();
  }
  return out;
}

Listening listen_ipv4(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = network_order(port);
  address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
  return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

Listening listen_ipv6(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = network_order(port);
  address.sin6_addr = IN6ADDR_LOOPBACK_INIT;
  return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// No IPv6 stack, or no ::1 on this computer.
bool no_ipv6(int error) {
  return error == WSAEAFNOSUPPORT || error == WSAEPROTONOSUPPORT || error == WSAEPFNOSUPPORT ||
         error == WSAEADDRNOTAVAIL;
}

}  // namespace

Result<Socket> listen_loopback(std::uint16_t port) {
  if (winsock() == nullptr) return fail(last_os_error());
  Listening ipv4 = listen_ipv4(port);
  if (!ipv4.socket.valid()) return fail(os_error_text(ipv4.error));
  return std::move(ipv4.socket);
}

Result<LoopbackListeners> listen_loopback_pair(std::uint16_t port) {
  if (winsock() == nullptr) return fail(last_os_error());
  // A port the system picks is free on 127.0.0.1 only; another is tried while ::1 has it.
  for (int attempt = 0;; ++attempt) {
    Listening ipv4 = listen_ipv4(port);
    if (!ipv4.socket.valid()) return fail(os_error_text(ipv4.error));
    const auto bound = local_port(ipv4.socket);
    if (!bound) return fail(bound.error());
    Listening ipv6 = listen_ipv6(*bound);
    if (port == 0 && (ipv6.error == WSAEADDRINUSE || ipv6.error == WSAEACCES) && attempt < 16) {
      continue;
    }
    LoopbackListeners out{std::move(ipv4.socket), std::move(ipv6.socket), std::nullopt};
    if (!out.ipv6.valid() && !no_ipv6(ipv6.error)) out.ipv6_taken = os_error_text(ipv6.error);
    return out;
  }
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (ws().local_address(sock_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return socket_fail();
  }
  // The port sits at the same place in both families' addresses.
  return static_cast<std::uint16_t>(
      network_order(reinterpret_cast<const sockaddr_in*>(&address)->sin_port));
}

Result<std::optional<Socket>> accept_connection(const Socket& listener) {
  Socket connection(handle_of(ws().accept(sock_of(listener), nullptr, nullptr)));
  if (!connection.valid()) {
    const int error = ws().last_error();
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return std::optional<Socket>();
    return fail(os_error_text(error));  // WSAEMFILE, WSAENOBUFS and the like
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock_of(connection)), HANDLE_FLAG_INHERIT, 0);
  if (auto r = set_non_blocking(connection); !r) return fail(r.error());
  return std::optional<Socket>(std::move(connection));
}

Result<void> set_non_blocking(const Socket& socket) {
  u_long on = 1;
  if (ws().control(sock_of(socket), FIONBIO, &on) != 0) return socket_fail();
  return {};
}

Result<bool> receive_available(const Socket& connection, std::string& buffer, std::size_t max) {
  while (buffer.size() < max) {
    const std::size_t had = buffer.size();
    const int room = static_cast<int>(std::min<std::size_t>(max - had, INT_MAX));
    buffer.resize(had + static_cast<std::size_t>(room));
    const int n = ws().receive(sock_of(connection), buffer.data() + had, room, 0);
    buffer.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return true;
    if (n < 0) {
      if (ws().last_error() == WSAEWOULDBLOCK) return false;
      return socket_fail();
    }
  }
  return false;
}

Result<void> send_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = ws().send(sock_of(connection), bytes.data(), chunk, 0);
    if (n < 0) return socket_fail();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void close_connection(Socket& connection) {
  // Unread request bytes would turn the close into a reset; drain what has already arrived,
  // without waiting, and only so much: a client that keeps sending is cut off.
  u_long non_blocking = 1;
  if (ws().control(sock_of(connection), FIONBIO, &non_blocking) == 0) {
    char sink[4096];
    for (int i = 0; i < 16; ++i) {
      if (ws().receive(sock_of(connection), sink, sizeof sink, 0) <= 0) break;
    }
  }
  connection.close();
}

// Windows has no SIGPIPE: a send to a peer that hung up already fails with an error.
void ignore_broken_pipe() {}

}  // namespace kestrow
