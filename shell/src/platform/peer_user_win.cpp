// The owner of the peer's end: its process from the TCP tables (GetExtendedTcpTable), then that
// process's token user compared with this process's own.
#include "platform/tcp_owner_win.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/peer_user.h"
#include "platform/system_library_win.h"
#include "platform/winsock_win.h"

namespace kestrow {
namespace {

Error os_fail() { return fail(last_os_error()); }

// The token user of a process, as bytes of its SID.
Result<std::vector<char>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return os_fail();
  const Handle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return os_fail();
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const char*>(sid);
  return std::vector<char>(bytes, bytes + length);
}

// The connections of one address family, each with its owning process and creation time.
Result<std::vector<char>> tcp_table(ULONG family) {
  // Loaded from the system folder at the first connection.
  static const auto get_table =
      system_function<decltype(::GetExtendedTcpTable)>(L"iphlpapi.dll", "GetExtendedTcpTable");
  if (get_table == nullptr) return fail(os_error_text(ERROR_PROC_NOT_FOUND));
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    status = get_table(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                       TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return fail(os_error_text(static_cast<int>(status)));
  table.resize(size);
  return table;
}

// Both ends of a connection, in the family of the listener it came through.
struct Ends {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

const sockaddr_in& ipv4(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr_in&>(address);
}

const sockaddr_in6& ipv6(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr_in6&>(address);
}

// The owner of the connection from the peer to us, seen from the peer's end. Through [::1] only
// the IPv6 table can list it. Through 127.0.0.1 most clients' sockets are IPv4 ones; a
// dual-stack IPv6 socket that reached it through the mapped address is listed only in the IPv6
// table, read only when the IPv4 one has no row.
Result<std::optional<TcpOwner>> peer_owner(const Ends& ends) {
  if (ends.local.ss_family == AF_INET6) {
    const auto table = tcp_table(AF_INET6);
    if (!table) return fail(table.error());
    return tcp_owner(table->data(), table->size(), ipv6(ends.peer), ipv6(ends.local));
  }
  for (const int family : {AF_INET, AF_INET6}) {
    const auto table = tcp_table(static_cast<ULONG>(family));
    if (!table) return fail(table.error());
    if (auto owner =
            tcp_owner(family, table->data(), table->size(), ipv4(ends.peer), ipv4(ends.local))) {
      return owner;
    }
  }
  return std::optional<TcpOwner>();
}

std::uint64_t count_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A connection's own row only, as on Linux: a client that has ended its sending side is still
// one; a listener or a closing remnant is not.
bool connected(DWORD state) {
  return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_FIN_WAIT1 ||
         state == MIB_TCP_STATE_FIN_WAIT2;
}

// Ports sit in the low 16 bits, in network order like the addresses.
bool same_port(DWORD listed, const sockaddr_in& end) {
  return static_cast<u_short>(listed) == end.sin_port;
}

bool same_mapped_address(const UCHAR (&listed)[16], const sockaddr_in& end) {
  UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::memcpy(mapped + 12, &end.sin_addr.s_addr, 4);
  return std::memcmp(listed, mapped, sizeof mapped) == 0;
}

bool matches(const MIB_TCPROW_OWNER_MODULE& row, const sockaddr_in& local,
             const sockaddr_in& remote) {
  return connected(row.dwState) && row.dwLocalAddr == local.sin_addr.s_addr &&
         same_port(row.dwLocalPort, local) && row.dwRemoteAddr == remote.sin_addr.s_addr &&
         same_port(row.dwRemotePort, remote);
}

bool matches(const MIB_TCP6ROW_OWNER_MODULE& row, const sockaddr_in& local,
             const sockaddr_in& remote) {
  return connected(row.dwState) && same_mapped_address(row.ucLocalAddr, local) &&
         same_port(row.dwLocalPort, local) && same_mapped_address(row.ucRemoteAddr, remote) &&
         same_port(row.dwRemotePort, remote);
}

bool same_port(DWORD listed, const sockaddr_in6& end) {
  return static_cast<u_short>(listed) == end.sin6_port;
}

bool matches(const MIB_TCP6ROW_OWNER_MODULE& row, const sockaddr_in6& local,
             const sockaddr_in6& remote) {
  return connected(row.dwState) &&
         std::memcmp(row.ucLocalAddr, &local.sin6_addr, sizeof row.ucLocalAddr) == 0 &&
         same_port(row.dwLocalPort, local) &&
         std::memcmp(row.ucRemoteAddr, &remote.sin6_addr, sizeof row.ucRemoteAddr) == 0 &&
         same_port(row.dwRemotePort, remote);
}

// Rows are copied out one by one: the table's bytes need not be aligned for them.
template <class Table, class Row, class End>
std::optional<TcpOwner> find_owner(const void* table, std::size_t size, const End& local,
                                   const End& remote) {
  constexpr std::size_t first = offsetof(Table, table);
  DWORD entries = 0;
  if (size < first) return std::nullopt;
  std::memcpy(&entries, table, sizeof entries);
  const auto* rows = static_cast<const char*>(table) + first;
  const std::size_t room = (size - first) / sizeof(Row);
  for (std::size_t i = 0; i < entries && i < room; ++i) {
    Row row{};
    std::memcpy(&row, rows + i * sizeof row, sizeof row);
    if (matches(row, local, remote)) {
      return TcpOwner{row.dwOwningPid, static_cast<std::uint64_t>(row.liCreateTimestamp.QuadPart)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TcpOwner> tcp_owner(int family, const void* table, std::size_t size,
                                  const sockaddr_in& local, const sockaddr_in& remote) {
  if (family == AF_INET) {
    return find_owner<MIB_TCPTABLE_OWNER_MODULE, MIB_TCPROW_OWNER_MODULE>(table, size, local,
                                                                          remote);
  }
  if (family == AF_INET6) {
    return find_owner<MIB_TCP6TABLE_OWNER_MODULE, MIB_TCP6ROW_OWNER_MODULE>(table, size, local,
                                                                            remote);
  }
  return std::nullopt;
}

std::optional<TcpOwner> tcp_owner(const void* table, std::size_t size, const sockaddr_in6& local,
                                  const sockaddr_in6& remote) {
  return find_owner<MIB_TCP6TABLE_OWNER_MODULE, MIB_TCP6ROW_OWNER_MODULE>(table, size, local,
                                                                          remote);
}

bool may_own_connection(std::uint64_t connection_created, std::uint64_t process_created) {
  // Where the system records no creation time (Wine lists every connection with 0) the rule
  // cannot be applied, and refusing instead would refuse every client there. The other checks
  // still stand: the process runs, and the row names it again while its handle is held. What
  // they cannot rule out is a row whose process has ended and whose id has already gone to a
  // running process of this same account.
  return connection_created == 0 || process_created <= connection_created;
}

// Nothing to keep open: each check reads the table afresh.
PeerCheck::~PeerCheck() = default;

Result<bool> PeerCheck::same_user(const Socket& connection) {
  const auto s = static_cast<SOCKET>(connection.handle());
  // A connection Winsock made: it is loaded.
  const Winsock& ws = *winsock();
  Ends ends;
  int size = sizeof ends.local;
  if (ws.local_address(s, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0) {
    return fail(os_error_text(ws.last_error()));
  }
  size = sizeof ends.peer;
  if (ws.peer_address(s, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0) {
    return fail(os_error_text(ws.last_error()));
  }
  const auto family = ends.local.ss_family;
  if ((family != AF_INET && family != AF_INET6) || ends.peer.ss_family != family) {
    return fail(os_error_text(WSAEAFNOSUPPORT));
  }

  const auto owner = peer_owner(ends);
  if (!owner) return fail(owner.error());
  // An endpoint with no owner in the table is nobody we know. (Wine names the owner only once
  // the process has used the socket itself, as a client has by sending its request.)
  if (!*owner || (*owner)->pid == 0) return false;

  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (*owner)->pid));
  if (process.get() == nullptr) return os_fail();
  // A row can outlive its process (a socket handed to a child keeps the parent's id; a closing
  // connection stays listed), and the id can then pass to a newer process. So the process must
  // still run and be no younger than the connection, and the row must still name it once the
  // handle is held, which keeps its id from passing on.
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) return os_fail();
  if (exit_code != STILL_ACTIVE) return false;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return os_fail();
  if (!may_own_connection((*owner)->created, count_of(created))) return false;
  const auto again = peer_owner(ends);
  if (!again) return fail(again.error());
  if (*again != *owner) return false;

  const auto theirs = token_user(process.get());
  if (!theirs) return fail(theirs.error());
  const auto ours = token_user(::GetCurrentProcess());
  if (!ours) return fail(ours.error());
  return *theirs == *ours;
}

}  // namespace kestrow
