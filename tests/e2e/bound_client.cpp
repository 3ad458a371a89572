// A client of the loopback server that first takes a local port of its own: bound to 127.0.0.1
// with address reuse and, if asked, to the loopback device (any account may do both). It prints
// that port, waits for a line on standard input (meanwhile the test may start a listener on the
// same port), sends one request to the server and prints the whole answer. With "dual-stack" its
// socket is an IPv6 one that binds and connects through the mapped address ::ffff:127.0.0.1;
// with "ipv6" it binds and connects on [::1].
// usage: bound_client <device, or - for none> <server port> <method> <path> [dual-stack|ipv6]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

enum class Kind { ipv4, dual_stack, ipv6 };

// 127.0.0.1 (or ::1) and `port` as the socket's family writes them.
struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;

  Address(Kind kind, std::uint16_t port) {
    if (kind != Kind::ipv4) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ::inet_pton(AF_INET6, kind == Kind::ipv6 ? "::1" : "::ffff:127.0.0.1", &a->sin6_addr);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a;
    }
  }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  std::uint16_t port() const {
    return ntohs(storage.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Kind kind = Kind::ipv4;
  if (argc == 6 && std::strcmp(argv[5], "dual-stack") == 0) {
    kind = Kind::dual_stack;
  } else if (argc == 6 && std::strcmp(argv[5], "ipv6") == 0) {
    kind = Kind::ipv6;
  } else if (argc != 5) {
    return 2;
  }
  const bool dual_stack = kind == Kind::dual_stack;
  const int fd = ::socket(kind == Kind::ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  const int on = 1;
  const int off = 0;
  if (dual_stack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    std::perror("IPV6_V6ONLY");
    return 1;
  }
  if (std::strcmp(argv[1], "-") != 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, argv[1], std::strlen(argv[1]) + 1) != 0) {
    std::perror("SO_BINDTODEVICE");
    return 1;
  }
  Address own(kind, 0);
  socklen_t size = sizeof own.storage;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, own.get(), own.size) != 0 || ::getsockname(fd, own.get(), &size) != 0) {
    std::perror("bind");
    return 1;
  }
  std::cout << own.port() << std::endl;
  std::string line;
  std::getline(std::cin, line);

  Address server(kind, static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::connect(fd, server.get(), server.size) != 0) {
    std::perror("connect");
    return 1;
  }
  const std::string request =
      std::string(argv[3]) + " " + argv[4] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[2] + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::perror("send");
    return 1;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    std::cout.write(buffer, n);
  }
  std::cout.flush();
  ::close(fd);
  return 0;
}
