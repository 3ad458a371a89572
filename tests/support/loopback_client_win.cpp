#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "loopback_client.h"

namespace kestrow::testing {
namespace {

SOCKET sock_of(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock counts its users: a client may come before anything else in the process started it.
std::intptr_t open_socket() {
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  return static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) : socket_(open_socket()) {
  const SOCKET s = sock_of(socket_);
  const DWORD limit = 10000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  connected_ = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LoopbackClient::~LoopbackClient() {
  if (socket_ != static_cast<std::intptr_t>(INVALID_SOCKET)) ::closesocket(sock_of(socket_));
  ::WSACleanup();
}

bool LoopbackClient::send(std::string_view bytes) {
  if (bytes.size() > INT_MAX) return false;
  return ::send(sock_of(socket_), bytes.data(), static_cast<int>(bytes.size()), 0) ==
         static_cast<int>(bytes.size());
}

void LoopbackClient::end_sending() { ::shutdown(sock_of(socket_), SD_SEND); }

std::string LoopbackClient::read_all() {
  std::string out;
  char buf[4096];
  for (;;) {
    const int n = ::recv(sock_of(socket_), buf, sizeof buf, 0);
    if (n < 0) return out + "<error>";
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackClient::reset() {
  const linger hard{1, 0};
  ::setsockopt(sock_of(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
  ::closesocket(sock_of(socket_));
  socket_ = static_cast<std::intptr_t>(INVALID_SOCKET);
}

}  // namespace kestrow::testing
