// A client of the loopback server that first takes a local port of its own: bound to 127.0.0.1
// with address reuse and, if asked, to the loopback device (any account may do both). It prints
// that port, waits for a line on standard input (meanwhile the test may start a listener on the
// same port), sends one request to the server and prints the whole answer.
// usage: bound_client <device, or - for none> <server port> <method> <path>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  if (std::strcmp(argv[1], "-") != 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, argv[1], std::strlen(argv[1]) + 1) != 0) {
    std::perror("SO_BINDTODEVICE");
    return 1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("bind");
    return 1;
  }
  std::cout << ntohs(address.sin_port) << std::endl;
  std::string line;
  std::getline(std::cin, line);

  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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
