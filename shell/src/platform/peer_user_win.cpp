// The owner of the peer's end: its process from the TCP table (GetExtendedTcpTable), then that
// process's token user compared with this process's own.
#include "platform/tcp_owner_win.h"

#include <cstring>
#include <vector>

#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/peer_user.h"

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

Result<std::vector<char>> tcp_table() {
  std::vector<char> table;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    status = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return fail(os_error_text(static_cast<int>(status)));
  table.resize(size);
  return table;
}

}  // namespace

std::optional<DWORD> tcp_owner_pid(const void* table, std::size_t size, const sockaddr_in& local,
                                   const sockaddr_in& remote) {
  DWORD entries = 0;
  if (size < sizeof entries) return std::nullopt;
  std::memcpy(&entries, table, sizeof entries);
  const auto* rows = static_cast<const char*>(table) + offsetof(MIB_TCPTABLE_OWNER_PID, table);
  const std::size_t room =
      (size - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
  for (std::size_t i = 0; i < entries && i < room; ++i) {
    MIB_TCPROW_OWNER_PID row{};
    std::memcpy(&row, rows + i * sizeof row, sizeof row);
    // A connection's own row only, as on Linux: a client that has ended its sending side is
    // still one; a listener or a closing remnant is not.
    const bool connected = row.dwState == MIB_TCP_STATE_ESTAB ||
                           row.dwState == MIB_TCP_STATE_FIN_WAIT1 ||
                           row.dwState == MIB_TCP_STATE_FIN_WAIT2;
    // Ports sit in the low 16 bits, in network order like the addresses.
    if (connected && row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// Nothing to keep open: each check reads the table afresh.
PeerCheck::~PeerCheck() = default;

Result<bool> PeerCheck::same_user(const Socket& connection) {
  const auto s = static_cast<SOCKET>(connection.handle());
  sockaddr_in local{};
  sockaddr_in peer{};
  int size = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return fail(os_error_text(::WSAGetLastError()));
  }
  size = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
    return fail(os_error_text(::WSAGetLastError()));
  }

  const auto table = tcp_table();
  if (!table) return fail(table.error());
  // The peer's row: its local end is our peer.
  const auto pid = tcp_owner_pid(table->data(), table->size(), peer, local);
  // An endpoint with no owner in the table is nobody we know. (Wine names the owner only once
  // the process has used the socket itself, as a client has by sending its request.)
  if (!pid || *pid == 0) return false;

  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (process.get() == nullptr) return os_fail();
  const auto theirs = token_user(process.get());
  if (!theirs) return fail(theirs.error());
  const auto ours = token_user(::GetCurrentProcess());
  if (!ours) return fail(ours.error());
  return *theirs == *ours;
}

}  // namespace kestrow
