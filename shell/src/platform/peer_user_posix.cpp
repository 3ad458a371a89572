// The kernel's socket table (NETLINK_SOCK_DIAG) names the owner of the peer's socket: the
// exact address and port pair of the connection, seen from the peer's side, in IPv4 or IPv6.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/os_error.h"
#include "platform/peer_user.h"

namespace kestrow {
namespace {

Error os_fail() { return fail(last_os_error()); }

// Both ends of a connection, in the family of the listener it came through.
struct Ends {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

Result<Ends> addresses(int fd) {
  Ends ends;
  socklen_t size = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0) return os_fail();
  size = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0) return os_fail();
  const auto family = ends.local.ss_family;
  if ((family != AF_INET && family != AF_INET6) || ends.peer.ss_family != family) {
    return fail(os_error_text(EAFNOSUPPORT));
  }
  return ends;
}

const sockaddr_in& ipv4(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr_in&>(address);
}

const sockaddr_in6& ipv6(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr_in6&>(address);
}

// The peer's socket as the kernel lists it in `family`: its own end is our peer, its other end
// is us. An IPv6 socket that reached 127.0.0.1 is listed with the IPv4 addresses mapped
// (::ffff:a.b.c.d); an IPv4 one with the address in the first word and the rest zero. A
// connection to [::1] is listed with both IPv6 addresses as they are.
inet_diag_sockid peer_socket_id(std::uint8_t family, const Ends& ends, unsigned loopback) {
  inet_diag_sockid id{};
  if (ends.local.ss_family == AF_INET6) {
    id.idiag_sport = ipv6(ends.peer).sin6_port;
    id.idiag_dport = ipv6(ends.local).sin6_port;
    std::memcpy(id.idiag_src, &ipv6(ends.peer).sin6_addr, sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, &ipv6(ends.local).sin6_addr, sizeof id.idiag_dst);
  } else {
    const sockaddr_in& peer = ipv4(ends.peer);
    const sockaddr_in& local = ipv4(ends.local);
    id.idiag_sport = peer.sin_port;
    id.idiag_dport = local.sin_port;
    if (family == AF_INET) {
      id.idiag_src[0] = peer.sin_addr.s_addr;
      id.idiag_dst[0] = local.sin_addr.s_addr;
    } else {
      id.idiag_src[2] = id.idiag_dst[2] = htonl(0xffff);
      id.idiag_src[3] = peer.sin_addr.s_addr;
      id.idiag_dst[3] = local.sin_addr.s_addr;
    }
  }
  // A socket bound to the loopback device is found only when asked with that device; one bound
  // to none is found with any.
  id.idiag_if = loopback;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

// A connection's own socket, not a listener that merely shares its address and port: the
// kernel answers with the listener when it finds no connection, and then the owner would be
// the listener's. A client that has already ended its sending side is still a connection.
bool describes_connection(const inet_diag_msg& found, std::uint8_t family,
                          const inet_diag_sockid& asked) {
  const bool connected = found.idiag_state == TCP_ESTABLISHED ||
                         found.idiag_state == TCP_FIN_WAIT1 || found.idiag_state == TCP_FIN_WAIT2;
  return connected && found.idiag_family == family && found.id.idiag_sport == asked.idiag_sport &&
         found.id.idiag_dport == asked.idiag_dport &&
         std::memcmp(found.id.idiag_src, asked.idiag_src, sizeof asked.idiag_src) == 0 &&
         std::memcmp(found.id.idiag_dst, asked.idiag_dst, sizeof asked.idiag_dst) == 0;
}

// The owner's uid of the socket `id` names in `family`, when the kernel's answer is that very
// connection. `channel` is the netlink socket; it is closed (and set to -1) after a failure, as it
// may then hold a late reply.
Result<std::optional<unsigned>> owner_in(std::intptr_t& channel, std::uint8_t family,
                                         const inet_diag_sockid& id) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id = id;

  const int diag = static_cast<int>(channel);
  const auto drop_channel = [&channel] {
    Error error = os_fail();
    ::close(static_cast<int>(channel));
    channel = -1;
    return error;
  };
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return drop_channel();
  }

  alignas(nlmsghdr) char reply[1024];
  ssize_t n;
  do {
    n = ::recv(diag, reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return drop_channel();
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(n))) return fail(os_error_text(EBADMSG));
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    return fail(os_error_text(error->error < 0 ? -error->error : EBADMSG));
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return fail(os_error_text(EBADMSG));
  }
  inet_diag_msg found{};
  std::memcpy(&found, NLMSG_DATA(header), sizeof found);
  if (!describes_connection(found, family, id)) return std::optional<unsigned>();
  // A socket its process has let go of, or the time-wait remnant of one, has no inode: its uid
  // (0 for a remnant) names no owner.
  if (found.idiag_inode == 0) return std::optional<unsigned>();
  return std::optional<unsigned>(found.idiag_uid);
}

}  // namespace

PeerCheck::~PeerCheck() {
  if (channel_ >= 0) ::close(static_cast<int>(channel_));
}

Result<bool> PeerCheck::same_user(const Socket& connection) {
  const auto ends = addresses(static_cast<int>(connection.handle()));
  if (!ends) return fail(ends.error());
  if (channel_ < 0) {
    loopback_ = ::if_nametoindex("lo");
    if (loopback_ == 0) return os_fail();
    channel_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel_ < 0) return os_fail();
  }
  Result<std::optional<unsigned>> owner = std::optional<unsigned>();
  if (ends->local.ss_family == AF_INET6) {
    // Through [::1]: only an IPv6 socket can be at the other end.
    owner = owner_in(channel_, AF_INET6, peer_socket_id(AF_INET6, *ends, loopback_));
  } else {
    // Most clients' sockets are IPv4 ones. Some runtimes open every client socket as a
    // dual-stack IPv6 one that reaches 127.0.0.1 through the mapped address; only those pay for
    // the second question.
    owner = owner_in(channel_, AF_INET, peer_socket_id(AF_INET, *ends, loopback_));
    if (owner && !*owner) {
      owner = owner_in(channel_, AF_INET6, peer_socket_id(AF_INET6, *ends, loopback_));
    }
  }
  if (!owner) return fail(owner.error());
  // Nobody we know: no connection of that address and port.
  if (!*owner) return false;
  return **owner == ::geteuid();
}

}  // namespace kestrow
