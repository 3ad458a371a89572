// The one-instance guard of the real program: a second launch hands over, a place that is not
// private is refused, silent connections cost nothing, and the desktop library comes only from
// the install.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cpu_time_posix.h"
#include "desktop_fixture.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(Desktop, WindowClosesToTheTrayAndASecondLaunchShowsIt) {
  Program& first = start();
  ASSERT_TRUE(wait_main_window_viewable(true));
  const auto shown = main_window();
  EXPECT_EQ(shown->width, 520);
  EXPECT_EQ(shown->height, 700);

  request_close(shown->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  pump_events(500ms);
  EXPECT_TRUE(first.running());

  const auto lines_before = log_lines(home());
  Program second(Launch{.root = root_, .minimized = true});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  EXPECT_EQ(log_lines(home()), lines_before) << "the second launch writes nothing";
  EXPECT_TRUE(first.running());

  // The hand-over happens before any toolkit starts: no display is needed for it.
  request_close(main_window()->id);
  ASSERT_TRUE(wait_main_window_viewable(false));
  Program no_display(Launch{.root = root_, .env = {{"DISPLAY", std::nullopt}}});
  EXPECT_EQ(no_display.wait_exit(30s), 0) << no_display.output();
  EXPECT_TRUE(wait_main_window_viewable(true));
  EXPECT_EQ(log_lines(home()), lines_before);
}

// Without XDG_RUNTIME_DIR the guard lives in a directory of the temporary directory, which
// another account may have made first; in a shared runtime directory another account may
// listen on the socket name. Either way the launch must refuse, not hand over and exit 0.
struct GuardCase {
  const char* name;
  bool fallback;      // XDG_RUNTIME_DIR unset: the guard's own directory under TMPDIR
  bool foreign_dir;   // that directory made by another account
  bool open_dir;      // that directory ours, but open to others
  bool foreign_sock;  // another account listens on the socket name
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardPlace : public Desktop, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardPlace, RefusesAPlaceThatIsNotPrivate) {
  const GuardCase& c = GetParam();
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as the account nobody";
  }
  // A place that both accounts can reach.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const auto as_nobody = [](QStringList args) {
    QProcess p;
    p.start("runuser", QStringList{"-u", "nobody", "--"} + args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
  };

  const std::string uid = std::to_string(::getuid());
  const fs::path dir = c.fallback ? shared / ("kestrow-" + uid) : shared;
  if (c.foreign_dir) {
    ASSERT_TRUE(as_nobody({"mkdir", "-m", "700", QString::fromStdString(dir.string())}));
  }
  if (c.open_dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
  }
  const fs::path record = shared / "received";
  QProcess listener;
  if (c.foreign_sock) {
    const fs::path sock = dir / ("app.kestrow.Kestrow-" + uid + ".sock");
    listener.start("runuser", {"-u", "nobody", "--", FOREIGN_LISTENER, QString::fromStdString(sock),
                               QString::fromStdString(record)});
    ASSERT_TRUE(listener.waitForReadyRead(10000)) << "the foreign listener did not start";
  }

  std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", shared.string()}};
  env["XDG_RUNTIME_DIR"] = c.fallback ? std::nullopt : std::optional(shared.string());
  Program launch_(Launch{.root = root_, .env = env});
  EXPECT_EQ(launch_.wait_exit(30s), 101);
  const std::string out = launch_.output();
  EXPECT_EQ(out.rfind("error while running Kestrow: one-instance guard: ", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(record)) << "a stranger received the hand-over";
  EXPECT_FALSE(fs::exists(home() / "logs")) << "nothing ran";
  if (listener.state() != QProcess::NotRunning) {
    // runuser passes SIGTERM on to the listener; SIGKILL would end runuser alone.
    listener.terminate();
    if (!listener.waitForFinished(5000)) listener.kill();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardPlace,
    ::testing::Values(GuardCase{"FallbackMadeByAnotherAccount", true, true, false, true},
                      GuardCase{"FallbackOpenToOthers", true, false, true, false},
                      GuardCase{"SharedRuntimeDirWithAForeignSocket", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, WithoutXdgRuntimeDirTheGuardMakesAPrivateDirectory) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  launch({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}}, /*minimized=*/true);
  const fs::path dir = tmp / ("kestrow-" + std::to_string(::getuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_socket(dir / ("app.kestrow.Kestrow-" + std::to_string(::getuid()) + ".sock")));
  // And it works as the guard: the second launch hands over.
  Program second(
      Launch{.root = root_, .env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}}});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(wait_main_window_viewable(true));
}

// Connections of this account to the one-instance socket that never send their line cost the
// running instance nothing and never take the guard from it, however few descriptors it has
// left: a later launch still hands over.
TEST_F(Desktop, SilentConnectionsNeverEndTheGuard) {
  struct Case {
    const char* name;
    int spare_descriptors;  // what the running instance may still open
    int max_open;           // connections left open: those taken, and those waiting
    bool all_closed;        // every accepted one is closed once its time is up
  };
  // Out of descriptors, a full backlog (17) waits.
  const Case cases[] = {{"more than the bound", 24, 16, true},
                        {"out of descriptors", 4, 16 + 17, false}};
  const fs::path sock =
      root_ / "run" / ("app.kestrow.Kestrow-" + std::to_string(::getuid()) + ".sock");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program& first = launch({}, /*minimized=*/true);
    ASSERT_TRUE(fs::is_socket(sock));
    std::this_thread::sleep_for(3s);  // the start-up's last descriptors (tray, threads) are open
    const std::string fd_dir = "/proc/" + std::to_string(first.pid()) + "/fd";
    const auto in_use = std::distance(fs::directory_iterator(fd_dir), fs::directory_iterator());
    rlimit before{};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(in_use + c.spare_descriptors);
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &tight, nullptr), 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
    std::vector<int> silent;
    for (int i = 0; i < 100; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Once its backlog is full a connection is refused at once: it is dropped here.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        silent.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    const auto open_count = [&silent] {
      int open = 0;
      for (const int fd : silent) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
      }
      return open;
    };
    std::this_thread::sleep_for(300ms);
    const auto cpu_before = cpu_time(first.pid());
    EXPECT_LE(open_count(), c.max_open);
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_time(first.pid()) - cpu_before, 300ms);
    if (c.all_closed) {
      EXPECT_TRUE(wait_for([&] { return open_count() == 0; }, 2s)) << open_count();
    }
    for (const int fd : silent) ::close(fd);
    EXPECT_TRUE(fs::is_socket(sock));

    // The window's web engine needs descriptors of its own.
    ASSERT_EQ(::prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &before, nullptr), 0);
    Program second(Launch{.root = root_, .minimized = true});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    EXPECT_TRUE(wait_main_window_viewable(true));
    EXPECT_TRUE(first.running()) << first.output();
    EXPECT_TRUE(fs::is_socket(sock));
    program_.reset();
  }
}

TEST_F(Desktop, DesktopLibraryOnlyFromTheInstallNeverTheWorkingDirectory) {
  // A working directory with a planted library in every place a relative search could use.
  const fs::path work = root_ / "work";
  for (const fs::path& dir : {work, work / "lib" / "kestrow", root_ / "lib" / "kestrow"}) {
    fs::create_directories(dir);
    fs::copy_file(PLANTED_LIBRARY, dir / "libkestrow_desktop.so");
  }
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::owner_all);
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.insert("KESTROW_HOME", QString::fromStdString(home().string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
  env.insert("KESTROW_PLANTED_MARK", QString::fromStdString((root_ / "mark").string()));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QString::fromStdString(work.string()));
  p.setProcessChannelMode(QProcess::MergedChannels);
  // In a mount namespace without /proc the program cannot read its own path.
  p.start("unshare", {"--mount", "--fork", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\"",
                      KESTROW_BIN});
  ASSERT_TRUE(p.waitForFinished(30000));
  const std::string out = p.readAll().toStdString();
  if (out.rfind("unshare:", 0) == 0 || out.rfind("mount:", 0) == 0) {
    GTEST_SKIP() << "no private mount namespace here: " << out;
  }
  EXPECT_EQ(p.exitCode(), 101) << out;
  EXPECT_EQ(out.rfind("error while running Kestrow: ", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(root_ / "mark")) << "a library from the working directory was loaded";
}

}  // namespace
}  // namespace kestrow::testing
