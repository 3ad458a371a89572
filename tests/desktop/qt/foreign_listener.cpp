// Stands in for another account's program that listens on the one-instance socket name: it
// records every byte sent to it.  usage: foreign_listener <socket path> <record file>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) return 2;
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, argv[1]);
  // Open to everyone, as a careless or hostile listener would leave it.
  ::umask(0);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 8) != 0) {
    std::perror("listen");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    const int peer = ::accept(server, nullptr, nullptr);
    if (peer < 0) continue;
    char buffer[4096];
    ssize_t n = 0;
    std::ofstream record(argv[2], std::ios::app);
    record << "connection\n";
    while ((n = ::read(peer, buffer, sizeof buffer)) > 0) record.write(buffer, n);
    ::close(peer);
  }
}
