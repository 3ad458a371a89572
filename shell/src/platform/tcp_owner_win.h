// The search of the system's TCP tables for the process that owns one end of a connection.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrow {

// The owner a table row names: its process and the time the connection was made (a FILETIME
// count; 0 where the system records none).
struct TcpOwner {
  DWORD pid = 0;
  std::uint64_t created = 0;
  bool operator==(const TcpOwner&) const = default;
};

// The owner of the row whose local end is `local` and whose remote end is `remote` (IPv4
// addresses and ports as the socket calls give them, in network order) and whose state is a
// connected one; nothing when no row matches or the table is cut short. `table` is what
// GetExtendedTcpTable gives for TCP_TABLE_OWNER_MODULE_* in `family`: for AF_INET6 the row of
// a dual-stack socket, which lists both ends with the IPv4 addresses mapped (::ffff:a.b.c.d).
// `size` is the number of bytes in `table`.
std::optional<TcpOwner> tcp_owner(int family, const void* table, std::size_t size,
                                  const sockaddr_in& local, const sockaddr_in& remote);

// The same for a connection made through IPv6 ([::1]): the row of the IPv6 table whose ends
// are exactly these addresses and ports.
std::optional<TcpOwner> tcp_owner(const void* table, std::size_t size, const sockaddr_in6& local,
                                  const sockaddr_in6& remote);

// Whether a process created at `process_created` can be the one that made a connection at
// `connection_created` (both FILETIME counts): a process that came later only inherited the
// row's process id. A connection time of 0 is unknown and rules nothing out.
bool may_own_connection(std::uint64_t connection_created, std::uint64_t process_created);

}  // namespace kestrow
