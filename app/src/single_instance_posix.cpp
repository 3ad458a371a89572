#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app_id.h"
#include "launch_messages.h"
#include "platform/env.h"
#include "platform/fd_posix.h"
#include "platform/os_error.h"
#include "single_instance.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLockWait = 15s;
constexpr int kReplyWaitMs = 5000;

// $XDG_RUNTIME_DIR, the session's private directory; without it, a directory of our own in
// the temporary directory, which must be ours alone: another account could otherwise create
// it first and listen on the socket name.
Result<fs::path> guard_dir() {
  const auto runtime = env_var("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && fs::path(*runtime).is_absolute() && fs::is_directory(*runtime, ec)) {
    return fs::path(*runtime);
  }
  const auto tmp = env_var("TMPDIR");
  const fs::path base = tmp && fs::path(*tmp).is_absolute() ? fs::path(*tmp) : fs::path("/tmp");
  const fs::path dir = base / ("kestrow-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create " + dir.string() + ": " + last_os_error());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail("inspect " + dir.string() + ": " + last_os_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) {
    return fail(dir.string() + " is not a private directory of this user");
  }
  return dir;
}

// A file of the guard that exists must be this user's and of the expected kind.
Result<void> check_owned(const fs::path& path, mode_t kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail("inspect " + path.string() + ": " + last_os_error());
  }
  if ((st.st_mode & S_IFMT) != kind || st.st_uid != ::getuid()) {
    return fail(path.string() + " belongs to someone else");
  }
  return {};
}

// Serialises start-ups, so that two launches at once cannot both become the first. The lock
// goes with the process, so a killed instance leaves none behind.
Result<void> lock(const fs::path& path, std::optional<Fd>& held) {
  if (auto owned = check_owned(path, S_IFREG); !owned) return owned;
  const Fd& fd = held.emplace(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return fail("one-instance lock " + path.string() + ": " + last_os_error());
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail("one-instance lock " + path.string() + ": " + last_os_error());
    }
    if (std::chrono::steady_clock::now() > until) {
      return fail("one-instance lock " + path.string() + ": another start-up holds it");
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return fail("one-instance socket path too long: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// The token of the launcher that started this launch, which lets the running instance take
// the focus: xdg-activation's, else the startup-notification id (GNOME's launcher passes only
// that one, and on Wayland it serves as the token too).
std::optional<std::string> activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    auto token = env_var(name);
    if (token && !token->empty()) return token;
  }
  return std::nullopt;
}

// Sends the hand-over and waits for the running instance to acknowledge it.
void hand_over(int fd, const std::string& message) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kReplyWaitMs) > 0) {
    char reply[8];
    (void)::recv(fd, reply, sizeof reply, 0);
  }
}

}  // namespace

Result<std::optional<int>> claim_instance(const std::vector<std::string>& arguments,
                                          const std::string& working_dir) {
  const auto dir = guard_dir();
  if (!dir) return fail("one-instance guard: " + dir.error());
  const std::string base = std::string(desktop::kAppId) + "-" + std::to_string(::getuid());
  std::optional<Fd> held;
  if (auto locked = lock(*dir / (base + ".lock"), held); !locked) {
    return fail("one-instance guard: " + locked.error());
  }

  const fs::path path = *dir / (base + ".sock");
  if (auto owned = check_owned(path, S_IFSOCK); !owned) {
    return fail("one-instance guard: " + owned.error());
  }
  const auto address = socket_address(path);
  if (!address) return fail("one-instance guard: " + address.error());
  const auto* sa = reinterpret_cast<const sockaddr*>(&*address);

  {
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) return fail("one-instance socket: " + last_os_error());
    if (::connect(peer.get(), sa, sizeof *address) == 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::getuid()) {
        return fail("one-instance guard: " + path.string() + " is served by someone else");
      }
      // One line: the running instance reads up to the line feed.
      hand_over(peer.get(),
                desktop::hand_over_message(arguments, working_dir, activation_token()) + '\n');
      return std::optional<int>();
    }
  }

  // Nobody answers: a socket file left there belongs to a dead instance of this user.
  (void)::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("one-instance socket: " + last_os_error());
  const mode_t old_mask = ::umask(0077);  // the socket file is created user-only
  const bool bound = ::bind(fd, sa, sizeof *address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 16) != 0) {
    const std::string error = last_os_error();
    ::close(fd);
    return fail("one-instance socket " + path.string() + ": " + error);
  }
  return std::optional<int>(fd);
}

}  // namespace kestrow
