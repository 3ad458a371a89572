// The credential and the shell settings survive a process killed at any moment and a full disk:
// each file is always the last complete document or the next one, never torn, empty or gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "credential_store.h"
#include "runtime/link.h"
#include "shell_settings.h"
#include "temp_home.h"
#include "vault/seal.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempHome;

constexpr int kKills = 300;
constexpr int kMaxDelayMs = 20;
constexpr long kMaxStepsPerChild = 200000;

std::string settings_doc(bool decided) {
  return std::string("{\n  \"autostart_decided\": ") + (decided ? "true" : "false") + "\n}";
}

// What a file should hold: absent, or the document of one numbered step.
struct Expect {
  long step = -1;  // -1: no file
  bool operator==(const Expect&) const = default;
};

std::string link_id(long n) { return "link-" + std::to_string(n); }
std::string token(long n) { return "token-" + std::to_string(n); }

// The writer: binds link-n, saves the settings (decided = n is even), and every tenth step
// unbinds. Before and after each write it reports on the pipe, one short line per write (small
// pipe writes are atomic, so a kill never leaves half a line).
[[noreturn]] void writer(const fs::path& home, long first, int report) {
  const auto say = [report](const std::string& line) {
    const std::string text = line + "\n";
    if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  };
  SkeletonLink link("crash-test", LinkUnpaired{}, open_credential_store(home / "credential.json"));
  for (long n = first; n < first + kMaxStepsPerChild; ++n) {
    say("B " + std::to_string(n));
    if (!link.bind(link_id(n), token(n))) _exit(4);
    say("b " + std::to_string(n));
    say("S " + std::to_string(n));
    if (!save_shell_settings(ShellSettings{n % 2 == 0}, home)) _exit(5);
    say("s " + std::to_string(n));
    if (n % 10 == 9) {
      say("U " + std::to_string(n));
      if (!link.unbind()) _exit(6);
      say("u " + std::to_string(n));
    }
  }
  _exit(0);
}

// Follows the writer's reports: what was on disk before the write in progress, and what that
// write puts there.
struct Tracker {
  Expect credential_done, settings_done;
  std::optional<Expect> credential_next, settings_next;
  long last_step = -1;
  std::string partial;

  void feed(const std::string& bytes) {
    partial += bytes;
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      const std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      const char op = line.at(0);
      const long n = std::stol(line.substr(2));
      last_step = std::max(last_step, n);
      switch (op) {
        case 'B':
          credential_next = Expect{n};
          break;
        case 'U':
          credential_next = Expect{-1};
          break;
        case 'b':
        case 'u':
          credential_done = *credential_next;
          credential_next.reset();
          break;
        case 'S':
          settings_next = Expect{n};
          break;
        case 's':
          settings_done = *settings_next;
          settings_next.reset();
          break;
        default:
          FAIL() << "bad report line: " << line;
      }
    }
  }
};

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;  // empty and would block, or the end
  }
}

// Which of the expected states the credential file holds, checked through the store itself.
std::optional<Expect> credential_on_disk(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Expect{-1};
  const std::string text = read_text(file);
  const std::size_t at = text.find("\"link_id\":\"link-");
  if (at == std::string::npos) return std::nullopt;
  const long n = std::stol(text.substr(at + 16));
  const auto credential = open_credential_store(file)->load_credential();
  if (!credential || credential->link_id != link_id(n) || credential->token != token(n)) {
    return std::nullopt;
  }
  return Expect{n};
}

std::optional<Expect> settings_on_disk(const fs::path& file, const Expect& a,
                                       const std::optional<Expect>& b) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Expect{-1};
  const std::string text = read_text(file);
  for (const Expect& e : {a, b.value_or(a)}) {
    if (e.step >= 0 && text == settings_doc(e.step % 2 == 0)) return e;
  }
  return std::nullopt;
}

class CrashSafety : public TempHome {};

TEST_F(CrashSafety, FilesSurviveKillsAtRandomMoments) {
  ASSERT_TRUE(seal_to_hex("warm-up"));  // the sealing key exists before the first child
  const fs::path credential_file = home() / "credential.json";
  const fs::path settings_file = home() / "shell-state.json";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, kMaxDelayMs * 1000);

  Tracker tracker;
  int kills_during_write = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const long first = tracker.last_step + 1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      ::fcntl(fds[1], F_SETFL, 0);
      writer(home(), first, fds[1]);
    }
    ::close(fds[1]);
    // The clock starts once the writer is at work (sanitizer builds start a child slowly).
    const auto started = std::chrono::steady_clock::now();
    while (tracker.last_step < first && std::chrono::steady_clock::now() - started < 10s) {
      tracker.feed(drain(fds[0]));
      std::this_thread::sleep_for(200us);
    }
    // Reads the reports while waiting so the pipe never fills and stalls the writer.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
    while (std::chrono::steady_clock::now() < deadline) {
      tracker.feed(drain(fds[0]));
      std::this_thread::sleep_for(200us);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with status " << status;
    tracker.feed(drain(fds[0]));
    ::close(fds[0]);
    SCOPED_TRACE("kill " + std::to_string(kill) + " at step " + std::to_string(tracker.last_step));

    const auto credential = credential_on_disk(credential_file);
    ASSERT_TRUE(credential) << "torn or foreign credential file: " << read_text(credential_file);
    ASSERT_TRUE(*credential == tracker.credential_done || credential == tracker.credential_next)
        << "credential of step " << credential->step << ", expected step "
        << tracker.credential_done.step << " or the write in progress";
    const auto settings =
        settings_on_disk(settings_file, tracker.settings_done, tracker.settings_next);
    ASSERT_TRUE(settings) << "torn settings file: \"" << read_text(settings_file) << "\"";
    if (tracker.settings_done.step >= 0) {
      ASSERT_GE(settings->step, 0) << "settings file missing";
    }
    ASSERT_EQ(load_shell_settings(home()).autostart_decided,
              settings->step >= 0 && settings->step % 2 == 0);

    // The next child starts from what is on disk now.
    if (tracker.credential_next || tracker.settings_next) ++kills_during_write;
    tracker.credential_done = *credential;
    tracker.settings_done = *settings;
    tracker.credential_next.reset();
    tracker.settings_next.reset();
  }
  // The kills must land inside writes for the test to mean anything.
  EXPECT_GT(kills_during_write, kKills / 4);
}

// A small file system of its own, filled up; skipped where mounting is not allowed.
class FullDisk : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    mount_point_ = root() / "small-fs";
    fs::create_directories(mount_point_);
    if (::mount("kestrow-test", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=256k,mode=0700") != 0) {
      const int err = errno;
      fs::remove(mount_point_);
      mount_point_.clear();
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(err)
                   << "); the full-disk test needs CAP_SYS_ADMIN";
    }
  }
  void TearDown() override {
    if (!mount_point_.empty()) {
      EXPECT_EQ(::umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
      fs::remove(mount_point_);
    }
    TempHome::TearDown();
  }

  // Takes every free byte with a filler file.
  void fill() {
    const int fd = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    int err = 0;
    for (int i = 0; i < 1024 && err == 0; ++i) {
      if (::write(fd, block.data(), block.size()) < 0) err = errno;
    }
    for (int i = 0; i < 4096 && err == 0; ++i) {
      if (::write(fd, "x", 1) < 0) err = errno;
    }
    ::close(fd);
    ASSERT_EQ(err, ENOSPC);
  }
  void free_space() { fs::remove(mount_point_ / "filler"); }

  fs::path mount_point_;
};

TEST_F(FullDisk, FailedWritesKeepThePreviousFiles) {
  const fs::path home = mount_point_;
  const fs::path credential_file = home / "credential.json";
  const fs::path settings_file = home / "shell-state.json";
  SkeletonLink link("full-disk", LinkUnpaired{}, open_credential_store(credential_file));
  ASSERT_TRUE(link.bind("link-old", "token-old"));
  ASSERT_TRUE(save_shell_settings(ShellSettings{true}, home));
  const std::string credential_before = read_text(credential_file);
  const std::string settings_before = read_text(settings_file);

  fill();
  const std::string no_space = "No space left on device (os error 28)";
  const auto bound = link.bind("link-new", "token-new");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "store error: write " + credential_file.string() + ": " + no_space);
  const auto saved = save_shell_settings(ShellSettings{false}, home);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), no_space);

  EXPECT_EQ(read_text(credential_file), credential_before);
  EXPECT_EQ(read_text(settings_file), settings_before);
  EXPECT_TRUE(testing::names_starting_with(home, "credential.json.tmp").empty());
  EXPECT_TRUE(testing::names_starting_with(home, "shell-state.json.tmp").empty());
  const auto loaded = open_credential_store(credential_file)->load_credential();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->link_id, "link-old");
  EXPECT_EQ(loaded->token, "token-old");
  EXPECT_TRUE(load_shell_settings(home).autostart_decided);

  // With room again, the next writes go through.
  free_space();
  ASSERT_TRUE(link.bind("link-new", "token-new"));
  ASSERT_TRUE(save_shell_settings(ShellSettings{false}, home));
  EXPECT_EQ(open_credential_store(credential_file)->load_credential()->link_id, "link-new");
  EXPECT_EQ(read_text(settings_file), settings_doc(false));
}

}  // namespace
}  // namespace kestrow
