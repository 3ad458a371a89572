#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace kestrow {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

void Socket::close() {
  if (valid()) ::close(static_cast<int>(release()));
}

Result<Socket> listen_loopback(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail(last_os_error());
  const int on = 1;
  if (::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(last_os_error());
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(last_os_error());
  }
  if (::listen(fd_of(socket), 128) != 0) return fail(last_os_error());
  return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_os_error());
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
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
