#include "web/server.h"

#include <list>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/peer_user.h"
#include "platform/poller.h"
#include "vault/home.h"
#include "web/exchange.h"
#include "web/http.h"

namespace kestrow {
namespace {

using Clock = std::chrono::steady_clock;

// After a failed accept the listener rests until a connection closes, this long at most: the
// listener stays ready while the failure lasts, and asking again at once would spin a core.
constexpr std::chrono::milliseconds kAcceptRest{100};

struct Connection {
  Socket socket;
  Clock::time_point deadline;
  RequestReader reader;
};

// One serving loop's connections, oldest first; each is answered as soon as its header block
// is whole, so a silent or slow client never holds up the others.
class Server {
 public:
  Server(const std::filesystem::path& home, std::vector<const Socket*> listeners,
         LoopbackNames names, Locked<WebState>& state, std::chrono::milliseconds time_limit,
         Poller poller)
      : home_(home),
        listeners_(std::move(listeners)),
        names_(names),
        state_(state),
        time_limit_(time_limit),
        poller_(std::move(poller)) {
    // Unknown, no Origin is Kestrow's own: a POST that sends one is refused.
    const auto port = local_port(*listeners_.front());
    port_ = port ? *port : 0;
  }

  // One wait and what it brought. `tick` bounds the wait when the caller must look around.
  void step(std::optional<std::chrono::milliseconds> tick) {
    close_expired();
    if (resting_until_ && *resting_until_ <= Clock::now()) watch_listeners();
    std::optional<std::chrono::milliseconds> limit = tick;
    const auto bound = [&](Clock::time_point until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (!limit || left < *limit) limit = left;
    };
    if (!open_.empty()) bound(open_.front().deadline);
    if (resting_until_) bound(*resting_until_);
    const auto ready = poller_.wait(limit);
    if (!ready) {
      // Out of resources and the like: give the system a moment instead of spinning a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    for (const std::intptr_t handle : *ready) {
      if (const Socket* listener = listener_of(handle)) {
        accept_pending(*listener);
      } else if (const auto it = by_handle_.find(handle); it != by_handle_.end()) {
        read_from(it->second);
      }
    }
  }

 private:
  using Entry = std::list<Connection>::iterator;

  const Socket* listener_of(std::intptr_t handle) const {
    for (const Socket* listener : listeners_) {
      if (listener->handle() == handle) return listener;
    }
    return nullptr;
  }

  void accept_pending(const Socket& listener) {
    // Bounded, so the open connections get their turn even under a flood of new ones.
    for (int i = 0; i < 64; ++i) {
      auto socket = accept_connection(listener);
      if (!socket) {
        rest_listener(socket.error());
        return;
      }
      if (!*socket) return;  // none pending, or the client already gave up: nothing to do
      Connection connection{std::move(**socket), Clock::now() + time_limit_, {}};
      // Most clients send their request with the connection: answered at once, never watched.
      if (!take_request(connection)) {
        close_connection(connection.socket);
        closed_one();
        continue;
      }
      if (open_.size() >= kMaxOpenConnections) close(open_.begin());
      if (!poller_.add(connection.socket)) continue;  // dropped: closed unanswered
      open_.push_back(std::move(connection));
      by_handle_[open_.back().socket.handle()] = std::prev(open_.end());
    }
  }

  void read_from(Entry entry) {
    if (!take_request(*entry)) close(entry);
  }

  // Reads what has arrived; once the request is whole (or the client stopped sending) answers
  // it. True while the request is still to come; otherwise the caller closes the connection.
  bool take_request(Connection& connection) {
    std::string bytes;
    const auto ended = receive_available(connection.socket, bytes, kMaxRequestBytes);
    if (!ended) return false;  // a failed receive is closed without an answer
    const RequestFraming framing = connection.reader.add(bytes);
    if (framing == RequestFraming::Incomplete && !*ended) return true;  // wait for more
    (void)send_all(connection.socket, answer(connection));              // a failed write is ignored
    return false;
  }

  std::string answer(const Connection& connection) {
    // Before anything else: another account on this computer learns and changes nothing.
    const auto same_user = peer_check_.same_user(connection.socket);
    if (!same_user && !peer_failure_logged_) {
      append_log(home_, "debug peer check failed: " + same_user.error());
      peer_failure_logged_ = true;
    }
    if (!same_user || !*same_user) return frame_response(forbidden_user());
    return answer_request(state_, connection.reader, port_, names_);
  }

  void close_expired() {
    const auto now = Clock::now();
    while (!open_.empty() && open_.front().deadline <= now) close(open_.begin());
  }

  void close(Entry entry) {
    poller_.remove(entry->socket);
    by_handle_.erase(entry->socket.handle());
    close_connection(entry->socket);
    open_.erase(entry);
    closed_one();
  }

  void rest_listener(const std::string& error) {
    if (!accept_failure_seen_) {
      accept_failure_seen_ = true;
      // Out of descriptors the log cannot be opened either: written once one is free again.
      unlogged_ = "debug accept failed: " + error;
    }
    // A shortage of this process or the system: every listener rests.
    if (!resting_until_) {
      for (const Socket* listener : listeners_) poller_.remove(*listener);
    }
    resting_until_ = Clock::now() + kAcceptRest;
  }

  void watch_listeners() {
    if (!resting_until_) return;
    bool all = true;
    for (const Socket* listener : listeners_) {
      if (!poller_.add(*listener)) {
        all = false;
        break;
      }
    }
    if (all) {
      resting_until_.reset();
    } else {
      for (const Socket* listener : listeners_) poller_.remove(*listener);
      resting_until_ = Clock::now() + kAcceptRest;
    }
  }

  // A descriptor has just been freed: the moment to write a line kept back and to accept again.
  void closed_one() {
    if (unlogged_) {
      append_log(home_, *unlogged_);
      unlogged_.reset();
    }
    watch_listeners();
  }

  const std::filesystem::path& home_;
  std::vector<const Socket*> listeners_;  // 127.0.0.1 first
  LoopbackNames names_;
  Locked<WebState>& state_;
  std::chrono::milliseconds time_limit_;
  Poller poller_;
  std::uint16_t port_ = 0;
  std::list<Connection> open_;
  std::unordered_map<std::intptr_t, Entry> by_handle_;
  PeerCheck peer_check_;
  bool peer_failure_logged_ = false;
  std::optional<Clock::time_point> resting_until_;  // the listener is not watched until then
  bool accept_failure_seen_ = false;
  std::optional<std::string> unlogged_;
};

// The listeners to serve: 127.0.0.1, then [::1] where it is held.
std::vector<const Socket*> listeners_of(const LoopbackListeners& listeners) {
  std::vector<const Socket*> out{&listeners.ipv4};
  if (listeners.ipv6.valid()) out.push_back(&listeners.ipv6);
  return out;
}

LoopbackNames names_of(const LoopbackListeners& listeners) {
  return listeners.ipv6_taken ? LoopbackNames::Ipv4Only : LoopbackNames::All;
}

// The loop's own set-up; failing it ends the serving as a failed bind would.
std::optional<Server> make_server(const std::filesystem::path& home,
                                  std::vector<const Socket*> listeners, LoopbackNames names,
                                  Locked<WebState>& state, std::chrono::milliseconds time_limit) {
  auto poller = Poller::open();
  if (!poller) {
    append_log(home, "debug web poll failed: " + poller.error());
    return std::nullopt;
  }
  for (const Socket* listener : listeners) {
    auto non_blocking = set_non_blocking(*listener);
    if (non_blocking) non_blocking = poller->add(*listener);
    if (!non_blocking) {
      append_log(home, "debug web poll failed: " + non_blocking.error());
      return std::nullopt;
    }
  }
  return std::optional<Server>(std::in_place, home, std::move(listeners), names, state, time_limit,
                               std::move(poller.value()));
}

}  // namespace

void note_ipv6_taken(const std::filesystem::path& home, const LoopbackListeners& listeners) {
  if (listeners.ipv6_taken) append_log(home, "debug web [::1] taken: " + *listeners.ipv6_taken);
}

// Takes its share of the state for as long as it serves.
void serve_local_web(const std::filesystem::path& home, LoopbackListeners listeners,
                     SharedWebState state) {  // NOLINT(performance-unnecessary-value-param)
  auto server =
      make_server(home, listeners_of(listeners), names_of(listeners), *state, kConnectionTimeLimit);
  for (;;) {
    if (server) {
      server->step(std::nullopt);
    } else {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
}

void serve_local_web_until(const std::filesystem::path& home, const Socket& listener,
                           Locked<WebState>& state, const std::stop_token& stop,
                           std::chrono::milliseconds time_limit) {
  auto server = make_server(home, {&listener}, LoopbackNames::All, state, time_limit);
  if (!server) return;
  while (!stop.stop_requested()) server->step(std::chrono::milliseconds(100));
}

void serve_local_web_until(const std::filesystem::path& home, const LoopbackListeners& listeners,
                           Locked<WebState>& state, const std::stop_token& stop,
                           std::chrono::milliseconds time_limit) {
  auto server = make_server(home, listeners_of(listeners), names_of(listeners), state, time_limit);
  if (!server) return;
  while (!stop.stop_requested()) server->step(std::chrono::milliseconds(100));
}

void run_local_web(const std::filesystem::path& home, SharedWebState state, std::uint16_t port) {
  ignore_broken_pipe();
  auto listeners = listen_loopback_pair(port);
  if (!listeners) {
    append_log(home, "debug web bind failed: " + listeners.error());
    return;
  }
  note_ipv6_taken(home, *listeners);
  serve_local_web(home, std::move(listeners.value()), std::move(state));
}

}  // namespace kestrow
