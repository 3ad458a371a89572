/*
 * Implements the poller over one epoll descriptor, which State owns and closes when the poller is
 * destroyed. State cannot be copied, so the descriptor is closed exactly once. Sockets are
 * registered by handle, and each wait returns the handles of at most 64 ready sockets.
 * Registration is level-triggered, so any ready sockets left over are reported again by the next
 * wait.
 */
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/poller.h"

namespace kestrow {

struct Poller::State {
  explicit State(int fd) : epoll(fd) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(epoll); }
  int epoll;
};

Poller::Poller(std::unique_ptr<State> state) : state_(std::move(state)) {}
Poller::Poller(Poller&&) noexcept = default;
Poller& Poller::operator=(Poller&&) noexcept = default;
Poller::~Poller() = default;

Result<Poller> Poller::open() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return Poller(std::make_unique<State>(fd));
}

Result<void> Poller::add(const Socket& socket) {
  epoll_event event{};
  // Readable data, a pending connection or the peer's half-close each wake the wait; the handle is
  // stored in the event so that wait can return it.
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = static_cast<int>(socket.handle());
  if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, event.data.fd, &event) != 0) {
    return fail(last_os_error());
  }
  return {};
}

void Poller::remove(const Socket& socket) {
  (void)::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, static_cast<int>(socket.handle()), nullptr);
}

Result<std::vector<std::intptr_t>> Poller::wait(std::optional<std::chrono::milliseconds> limit) {
  epoll_event events[64];
  // A negative limit becomes 0, which checks without waiting, and no limit becomes -1, which
  // epoll_wait takes as waiting forever; for example -5 ms gives 0 and 250 ms gives 250.
  const int timeout = limit ? static_cast<int>(std::max<std::int64_t>(limit->count(), 0)) : -1;
  const int n = ::epoll_wait(state_->epoll, events, 64, timeout);
  std::vector<std::intptr_t> ready;
  if (n < 0) {
    // A signal that cut the wait short is not an error: the caller gets an empty list and may wait
    // again.
    if (errno == EINTR) return ready;
    return fail(last_os_error());
  }
  ready.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ready.push_back(events[i].data.fd);
  return ready;
}

}  // namespace kestrow
