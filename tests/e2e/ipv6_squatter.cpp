// Another program that tries to hold [::1] at a port, as any account may try. It prints "held"
// or "refused: <error>", then, when it holds the address, answers `count` requests with the page
// given, closes its listener, prints "closed" and waits for standard input to end.
// usage: ipv6_squatter <port> <page> <count>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string body = argv[2];

  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::cout << "refused: " << std::strerror(errno) << std::endl;
    return 0;
  }
  std::cout << "held" << std::endl;
  for (int served = 0; served < std::atoi(argv[3]); ++served) {
    const int connection = ::accept(fd, nullptr, nullptr);
    if (connection < 0) continue;
    char request[8192];
    (void)::recv(connection, request, sizeof request, 0);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  }
  ::close(fd);
  std::cout << "closed" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
