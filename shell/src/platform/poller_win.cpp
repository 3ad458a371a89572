/*
 * Implements the poller without a kernel object. State keeps a list of WSAPOLLFD entries: add
 * appends to it, remove erases entries by handle, and wait hands the whole list to WSAPoll. Open
 * therefore never fails.
 */
#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "platform/os_error.h"
#include "platform/poller.h"
#include "platform/winsock_win.h"

namespace kestrow {

struct Poller::State {
  std::vector<WSAPOLLFD> watched;
};

Poller::Poller(std::unique_ptr<State> state) : state_(std::move(state)) {}
Poller::Poller(Poller&&) noexcept = default;
Poller& Poller::operator=(Poller&&) noexcept = default;
Poller::~Poller() = default;

Result<Poller> Poller::open() { return Poller(std::make_unique<State>()); }

Result<void> Poller::add(const Socket& socket) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket.handle());
  // Covers readable data, a pending connection on a listener, and an orderly close that reads as
  // zero bytes.
  entry.events = POLLRDNORM;
  state_->watched.push_back(entry);
  return {};
}

void Poller::remove(const Socket& socket) {
  const auto s = static_cast<SOCKET>(socket.handle());
  std::erase_if(state_->watched, [s](const WSAPOLLFD& entry) { return entry.fd == s; });
}

Result<std::vector<std::intptr_t>> Poller::wait(std::optional<std::chrono::milliseconds> limit) {
  std::vector<std::intptr_t> ready;
  auto& watched = state_->watched;
  const int timeout =
      limit ? static_cast<int>(std::clamp<std::int64_t>(limit->count(), 0, INT_MAX)) : -1;
  // With nothing watched, WSAPoll is never called; the thread sleeps instead, with no end when no
  // limit was given.
  if (watched.empty()) {
    ::Sleep(static_cast<DWORD>(timeout < 0 ? INFINITE : timeout));
    return ready;
  }
  // Entries persist between waits, so the results of the last wait are cleared first.
  for (auto& entry : watched) entry.revents = 0;
  // The sockets watched were made by Winsock, so it is loaded.
  const Winsock& ws = *winsock();
  const int n = ws.poll(watched.data(), static_cast<ULONG>(watched.size()), timeout);
  if (n < 0) return fail(os_error_text(ws.last_error()));
  for (const auto& entry : watched) {
    // Any nonzero revents counts, including error or hang-up flags.
    if (entry.revents != 0) ready.push_back(static_cast<std::intptr_t>(entry.fd));
  }
  return ready;
}

}  // namespace kestrow
