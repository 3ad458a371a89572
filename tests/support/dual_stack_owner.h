// Whether this system's IPv6 TCP table names the process that owns a dual-stack connection, or
// one made to [::1].
// Windows does. Wine 8 lists such connections with no owning process, so a server there cannot
// learn whose they are and refuses them as it refuses every owner it cannot name.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <vector>

#include "loopback_client.h"
#include "platform/socket.h"
#include "platform/tcp_owner_win.h"

namespace kestrow::testing {

inline bool system_names_dual_stack_owners() {
  auto listener = listen_loopback(0);
  if (!listener) return false;
  LoopbackClient client(local_port(*listener).value(), ClientSocket::dual_stack);
  if (!client.connected() || !client.send("x")) return false;
  auto accepted = accept_connection(*listener);
  if (!accepted || !accepted->has_value()) return false;
  const auto s = static_cast<SOCKET>((**accepted).handle());
  sockaddr_in local{};
  sockaddr_in peer{};
  int size = sizeof local;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
  size = sizeof peer;
  ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size);
  DWORD bytes = 0;
  ::GetExtendedTcpTable(nullptr, &bytes, FALSE, AF_INET6, TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  std::vector<char> table(bytes + 4096);  // room for connections opened meanwhile
  bytes = static_cast<DWORD>(table.size());
  if (::GetExtendedTcpTable(table.data(), &bytes, FALSE, AF_INET6,
                            TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0) != NO_ERROR) {
    return false;
  }
  const auto owner = tcp_owner(AF_INET6, table.data(), bytes, peer, local);
  return owner && owner->pid == ::GetCurrentProcessId();
}

// Whether this system's IPv6 TCP table names the process that owns a connection to [::1]. Wine 8
// lists those with no owning process too.
inline bool system_names_ipv6_owners() {
  auto listeners = listen_loopback_pair(0);
  if (!listeners || !listeners->ipv6.valid()) return false;
  LoopbackClient client(local_port(listeners->ipv6).value(), ClientSocket::ipv6);
  if (!client.connected() || !client.send("x")) return false;
  auto accepted = accept_connection(listeners->ipv6);
  if (!accepted || !accepted->has_value()) return false;
  const auto s = static_cast<SOCKET>((**accepted).handle());
  sockaddr_in6 local{};
  sockaddr_in6 peer{};
  int size = sizeof local;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
  size = sizeof peer;
  ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size);
  DWORD bytes = 0;
  ::GetExtendedTcpTable(nullptr, &bytes, FALSE, AF_INET6, TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  std::vector<char> table(bytes + 4096);  // room for connections opened meanwhile
  bytes = static_cast<DWORD>(table.size());
  if (::GetExtendedTcpTable(table.data(), &bytes, FALSE, AF_INET6,
                            TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0) != NO_ERROR) {
    return false;
  }
  const auto owner = tcp_owner(table.data(), bytes, peer, local);
  return owner && owner->pid == ::GetCurrentProcessId();
}

}  // namespace kestrow::testing
