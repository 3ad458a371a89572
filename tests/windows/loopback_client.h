// A minimal Winsock client for tests against a server on 127.0.0.1.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

namespace kestrow::testing {

// One request as raw bytes; the whole answer until the server closes.
inline std::string send_request(std::uint16_t port, const std::string& request) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const DWORD limit = 5000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[4096];
    for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  }
  ::closesocket(s);
  return out;
}

}  // namespace kestrow::testing
