// The search of the system's TCP table for the process that owns one end of a connection.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstddef>
#include <optional>

namespace kestrow {

// The owning process of the table row whose local end is `local` and whose remote end is
// `remote` (addresses and ports as the socket calls give them, in network order) and whose
// state is a connected one; nothing when no row matches or the table is cut short. `size` is the
// number of bytes in `table`.
std::optional<DWORD> tcp_owner_pid(const void* table, std::size_t size, const sockaddr_in& local,
                                   const sockaddr_in& remote);

}  // namespace kestrow
