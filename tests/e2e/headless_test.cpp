#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cpu_time_posix.h"
#include "credential_store.h"
#include "every_route.h"
#include "loopback_client.h"
#include "platform/socket.h"
#include "temp_home.h"

extern char** environ;

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::cpu_time;
using testing::read_text;

constexpr auto kStartLimit = 10s;  // generous: sanitizer builds start slowly

// The program as a child process with its own environment; standard output and standard error
// go to files (or standard output to a pipe nobody reads).
class Program {
 public:
  Program(const std::map<std::string, std::optional<std::string>>& env,
          const std::filesystem::path& out, const std::filesystem::path& err,
          bool stdout_to_closed_pipe = false, std::vector<std::string> launcher = {},
          const std::vector<std::string>& args = {})
      : out_(out), err_(err) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        vars[name] = *value;
      } else {
        vars.erase(name);
      }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (stdout_to_closed_pipe) {
      EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      ::close(pipe_fds[0]);  // nobody will ever read: writes fail with a broken pipe
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A launcher, if given, runs the program: its words come first.
    launcher.push_back(KESTROW_BIN);
    launcher.insert(launcher.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : launcher) argv.push_back(word.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  }

  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  // True once standard output holds `text`, within `limit`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The exit status once the process has ended within `limit`; -1 for a signal or no end.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }

  pid_t pid() const { return pid_; }

  bool running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
};

std::uint16_t free_port() {
  auto socket = listen_loopback(0);
  EXPECT_TRUE(socket.ok());
  return socket ? local_port(*socket).value() : 0;
}

// One GET with a loopback Host; the whole answer, or empty when no connection was made.
std::string http_get(std::uint16_t port, const std::string& path) {
  testing::LoopbackClient client(port);
  if (!client.connected()) return "";
  client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return client.read_all();
}

std::string web_line(std::uint16_t port) {
  return "local web on http://127.0.0.1:" + std::to_string(port) +
         "/ (6 routes, read-only mirror + local actions only)\n";
}

class HeadlessTest : public testing::TempHome {
 protected:
  std::map<std::string, std::optional<std::string>> env(std::uint16_t port) const {
    return {{"KESTROW_HEADLESS", "1"},
            {"KESTROW_HOME", home().string()},
            {"XDG_DATA_HOME", (root() / "data").string()},
            {"KESTROW_PORT", std::to_string(port)}};
  }
  std::filesystem::path file(const std::string& name) const { return root() / name; }
  std::string log() const { return read_text(home() / "logs" / "kestrow.log"); }
};

TEST_F(HeadlessTest, PrintsBothLinesLogsAndServes) {
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  // Read while the program runs: the lines must not wait in a buffer.
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  EXPECT_EQ(program.out(), "kestrow 0.2.0 starting (paired=false, update=None)\n" + web_line(port));
  EXPECT_TRUE(std::regex_match(log(), std::regex("[0-9]+ executor assembled \\(traces sealed "
                                                 "under <home>/traces\\)\n[0-9]+ start "
                                                 "mode=headless\n")))
      << log();
  EXPECT_TRUE(http_get(port, "/api/local/status").ends_with(R"("version":"0.2.0"})"));
  EXPECT_TRUE(program.running());
}

TEST_F(HeadlessTest, SecondProcessOnTheSamePortStopsAtTheBind) {
  const std::uint16_t port = free_port();
  Program first(env(port), file("out1"), file("err1"));
  ASSERT_TRUE(first.wait_for_output("local web on", kStartLimit)) << first.err();

  Program second(env(port), file("out2"), file("err2"));
  EXPECT_EQ(second.wait_exit(kStartLimit), 101);
  EXPECT_EQ(second.err(), "bind loopback: Address already in use (os error 98)\n");
  EXPECT_EQ(second.out(), "kestrow 0.2.0 starting (paired=false, update=None)\n");
  const std::string text = log();
  EXPECT_EQ(text.find("bind"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" start mode=headless\n")) << text;
  EXPECT_FALSE(http_get(port, "/").empty());  // the first one still serves
}

TEST_F(HeadlessTest, TracesThatCannotBeCreatedStillServe) {
  testing::write_text(home() / "traces", "not a directory");
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  EXPECT_TRUE(program.err().starts_with("local executor assembly failed: create sealed dir: "))
      << program.err();
  EXPECT_TRUE(std::regex_match(log(), std::regex("[0-9]+ executor assembly failed: create sealed "
                                                 "dir: [^\n]+\n[0-9]+ start mode=headless\n")))
      << log();
  EXPECT_TRUE(http_get(port, "/").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(http_get(port, "/api/local/mirror").ends_with("\r\n\r\n{\"systems\":[]}"));
}

TEST_F(HeadlessTest, ClosedStandardOutputIsIgnored) {
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"), /*stdout_to_closed_pipe=*/true);
  std::string answer;
  for (auto deadline = std::chrono::steady_clock::now() + kStartLimit;
       answer.empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    answer = http_get(port, "/api/local/status");
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << program.err();
  EXPECT_TRUE(program.running());
}

TEST_F(HeadlessTest, DefaultPortWhenUnset) {
  if (!listen_loopback(17654).ok()) GTEST_SKIP() << "port 17654 is in use";
  auto vars = env(0);
  vars["KESTROW_PORT"] = std::nullopt;
  Program program(vars, file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  EXPECT_TRUE(program.out().ends_with(web_line(17654))) << program.out();
}

TEST_F(HeadlessTest, OnlyExactlyOneSelectsTheHeadlessStart) {
  const std::optional<std::string> values[] = {"true", "01",    "",          " 1",
                                               "1\n",  "1\xFF", std::nullopt};
  std::vector<std::unique_ptr<Program>> programs;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    auto vars = env(free_port());
    vars["KESTROW_HEADLESS"] = values[i];
    vars["KESTROW_HOME"] = (home() / std::to_string(i)).string();
    // Nothing to show a window on: a desktop build must not get one either.
    vars["DISPLAY"] = std::nullopt;
    vars["WAYLAND_DISPLAY"] = std::nullopt;
    vars["HOME"] = root().string();  // and no sign-in registration outside the test's directory
    vars["XDG_CONFIG_HOME"] = (root() / "config").string();
    programs.push_back(std::make_unique<Program>(vars, file("out" + std::to_string(i)),
                                                 file("err" + std::to_string(i))));
  }
  std::this_thread::sleep_for(1500ms);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i] ? "\"" + *values[i] + "\"" : "unset");
    EXPECT_EQ(programs[i]->out().find("local web on"), std::string::npos);
    EXPECT_EQ(programs[i]->out().find("starting"), std::string::npos);
  }
}

// --help and --version answer and end in either start mode, with or without a display, before
// anything else runs: no runtime, no listener, no sign-in registration, no file anywhere.
TEST_F(HeadlessTest, HelpAndVersionStartNothing) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> headless;
    std::optional<std::string> display;
    const char* starts;
  };
  const Case cases[] = {
      {"version, headless", {"--version"}, "1", std::nullopt, "kestrow 0.2.0\n"},
      {"version, no display", {"--version"}, std::nullopt, std::nullopt, "kestrow 0.2.0\n"},
      {"version after --minimized",
       {"--minimized", "--version"},
       std::nullopt,
       ":0",
       "kestrow 0.2.0\n"},
      {"help, headless", {"--help"}, "1", std::nullopt, "Usage: kestrow [--minimized]\n"},
      {"help, no display",
       {"--help"},
       std::nullopt,
       std::nullopt,
       "Usage: kestrow [--minimized]\n"},
      {"help before version",
       {"--help", "--version"},
       std::nullopt,
       ":0",
       "Usage: kestrow [--minimized]\n"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root() / ("run" + std::to_string(run++));
    fs::create_directories(dir / "out");
    const std::uint16_t port = free_port();
    auto vars = env(port);
    vars["KESTROW_HEADLESS"] = c.headless;
    vars["DISPLAY"] = c.display;
    vars["WAYLAND_DISPLAY"] = std::nullopt;
    vars["KESTROW_HOME"] = (dir / "home").string();
    vars["HOME"] = dir.string();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      vars[name] = (dir / name).string();
    }
    Program program(vars, dir / "out" / "stdout", dir / "out" / "stderr", false, {}, c.args);
    EXPECT_EQ(program.wait_exit(kStartLimit), 0);
    EXPECT_TRUE(program.out().starts_with(c.starts)) << program.out();
    EXPECT_EQ(program.err(), "");
    // The directory holds only what the test made.
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      made.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"out", "out/stderr", "out/stdout"}));
    EXPECT_EQ(http_get(port, "/"), "");
  }
  // The usage names what a new user needs.
  Program help(env(free_port()), file("help"), file("help-err"), false, {}, {"--help"});
  ASSERT_EQ(help.wait_exit(kStartLimit), 0);
  for (const char* part : {"--minimized", "KESTROW_HEADLESS", "KESTROW_PORT", "KESTROW_HOME",
                           "$HOME/kestrow", "http://127.0.0.1:17654/"}) {
    EXPECT_NE(help.out().find(part), std::string::npos) << part;
  }
}

// Whatever another program put where Kestrow keeps its files, the start completes at once with
// the defaults, and nothing outside the home directory changes.
TEST_F(HeadlessTest, OddFilesLeaveTheDefaults) {
  namespace fs = std::filesystem;
  struct Kind {
    const char* name;
    void (*plant)(const fs::path& file, const fs::path& outside);
  };
  const Kind kinds[] = {
      {"fifo", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }},
      {"directory", [](const fs::path& f, const fs::path&) { fs::create_directories(f); }},
      {"dangling link",
       [](const fs::path& f, const fs::path& outside) {
         fs::create_symlink(outside / "made-through-a-link", f);
       }},
      {"link to /dev/zero",
       [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); }},
      {"5 MiB file", [](const fs::path& f,
                        const fs::path&) { testing::write_text(f, std::string(5 << 20, '{')); }},
  };
  const std::string places[] = {"credential.json", "release/latest.json", "logs/kestrow.log",
                                "key"};
  int run = 0;
  for (const auto& place : places) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(place + ": " + kind.name);
      const fs::path dir = root() / ("run" + std::to_string(run++));
      const fs::path home = dir / "home";
      const fs::path data = dir / "data";
      const fs::path outside = dir / "outside";
      fs::create_directories(home / "release");
      fs::create_directories(home / "logs");
      fs::create_directories(data / "kestrow-vault");
      fs::create_directories(outside);
      fs::path file = home / place;
      if (place == "key") {
        // A credential to unseal, so that the key is read at start.
        testing::ScopedEnv key_home("XDG_DATA_HOME", data.string());
        ASSERT_TRUE(
            open_credential_store(home / "credential.json")->save_credential({"link-1", "t"}));
        file = data / "kestrow-vault" / "master.key";
        fs::remove(file);
      }
      kind.plant(file, outside);

      auto vars = env(free_port());
      vars["KESTROW_HOME"] = home.string();
      vars["XDG_DATA_HOME"] = data.string();
      const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(*vars["KESTROW_PORT"]));
      Program program(vars, dir / "out", dir / "err");
      ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
      EXPECT_EQ(program.out().substr(0, program.out().find('\n')),
                "kestrow 0.2.0 starting (paired=false, update=None)");
      EXPECT_NE(http_get(port, "/api/local/status").find(R"("paired":false)"), std::string::npos);
      EXPECT_TRUE(fs::is_empty(outside));
    }
  }
}

// A home directory that others may write in, or that another account owns, is reported once on
// standard error and in the log, and the start goes on.
TEST_F(HeadlessTest, HomeOpenToOthersIsReported) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*open_up)(const fs::path& home);
  };
  const Case cases[] = {
      {"writable by others", [](const fs::path& h) { ::chmod(h.c_str(), 0777); }},
      {"writable by the group", [](const fs::path& h) { ::chmod(h.c_str(), 0770); }},
      {"another account's",
       [](const fs::path& h) { ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0); }},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another account's" && ::geteuid() != 0) {
      std::cout << "skipped: giving a directory to another account takes root\n";
      continue;
    }
    const fs::path home = root() / ("home" + std::to_string(run++));
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    c.open_up(home);
    auto vars = env(free_port());
    vars["KESTROW_HOME"] = home.string();
    Program program(vars, home.parent_path() / "out", home.parent_path() / "err");
    ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
    const std::string warning = "home directory " + home.string() + " is open to other users";
    EXPECT_EQ(program.err(), warning + "\n");
    const std::string log_text = read_text(home / "logs" / "kestrow.log");
    EXPECT_TRUE(std::regex_search(log_text, std::regex("^[0-9]+ " + warning + "\n"))) << log_text;
  }
  // A private home says nothing.
  const std::uint16_t port = free_port();
  Program quiet(env(port), file("out"), file("err"));
  ASSERT_TRUE(quiet.wait_for_output("local web on", kStartLimit)) << quiet.err();
  EXPECT_EQ(quiet.err(), "");
}

// A home directory the program cannot use is reported as what it is, once, and the start goes
// on with the failures it always reports (the traces directory among them).
TEST_F(HeadlessTest, UnusableHomeIsReportedAsWhatItIs) {
  namespace fs = std::filesystem;
  // setpriv becomes the program (runuser would stay its parent, and a kill would miss it).
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as nobody takes root (setpriv)";
  struct Case {
    const char* name;
    void (*make)(const fs::path& home);
    const char* says;
  };
  const Case cases[] = {
      {"mode 000",
       [](const fs::path& h) {
         fs::create_directories(h);
         ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0);
         ::chmod(h.c_str(), 0);
       },
       "cannot be read: Permission denied (os error 13)"},
      {"another account's, private",
       [](const fs::path& h) {
         fs::create_directories(h);
         ::chmod(h.c_str(), 0700);
       },
       "belongs to another account and cannot be read: Permission denied (os error 13)"},
      {"a file", [](const fs::path& h) { testing::write_text(h, "x"); }, "is not a directory"},
  };
  ::chmod(root().c_str(), 0711);  // nobody passes through to its own directories
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root() / ("run" + std::to_string(run++));
    fs::create_directories(dir / "data");
    ::chmod(dir.c_str(), 0711);
    ASSERT_EQ(::chown((dir / "data").c_str(), 65534, 65534), 0);
    const fs::path home = dir / "home";
    c.make(home);
    auto vars = env(free_port());
    vars["KESTROW_HOME"] = home.string();
    vars["XDG_DATA_HOME"] = (dir / "data").string();
    Program program(vars, dir / "out", dir / "err", false,
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
    const std::string err = program.err();
    const std::string warning = "home directory " + home.string() + " " + c.says + "\n";
    EXPECT_TRUE(err.starts_with(warning)) << err;
    EXPECT_EQ(err.find("open to other users"), std::string::npos) << err;
    EXPECT_NE(err.find("local executor assembly failed: create sealed dir: "), std::string::npos)
        << err;
  }
}

// The address families the service unit allows (RestrictAddressFamilies=).
std::vector<std::string> unit_families() {
#ifdef KESTROW_UNIT
  const std::string unit = read_text(KESTROW_UNIT);
  std::smatch m;
  if (std::regex_search(unit, m, std::regex("\nRestrictAddressFamilies=([^\n]*)"))) {
    std::vector<std::string> families;
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;) families.push_back(w);
    return families;
  }
#endif
  return {};
}

// Under the service unit's restriction the program still tells its own account from others;
// without netlink it cannot, and then refuses everyone, saying why once in the log.
TEST_F(HeadlessTest, ServesUnderTheServiceUnitsAddressFamilies) {
#ifndef RESTRICTED_RUN
  GTEST_SKIP() << "built without libseccomp: no restricted_run";
#else
  const std::vector<std::string> families = unit_families();
  ASSERT_FALSE(families.empty()) << "no RestrictAddressFamilies= in " << KESTROW_UNIT;
  std::vector<std::string> without_netlink;
  std::vector<std::string> without_ipv6;
  for (const auto& f : families) {
    if (f != "AF_NETLINK") without_netlink.push_back(f);
    if (f != "AF_INET6") without_ipv6.push_back(f);
  }
  ASSERT_NE(without_ipv6, families) << "the unit must allow AF_INET6: [::1] is held too";
  struct Case {
    const char* name;
    std::vector<std::string> families;
    const char* want_status;
  };
  const Case cases[] = {
      {"the unit's families", families, "HTTP/1.1 200 OK"},
      {"without AF_NETLINK", without_netlink, "HTTP/1.1 403 Forbidden"},
      {"without AF_INET6", without_ipv6, "HTTP/1.1 200 OK"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> launcher = {RESTRICTED_RUN};
    launcher.insert(launcher.end(), c.families.begin(), c.families.end());
    launcher.push_back("--");
    const std::filesystem::path home = root() / ("home" + std::to_string(run++));
    auto vars = env(free_port());
    vars["KESTROW_HOME"] = home.string();
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(*vars["KESTROW_PORT"]));
    Program program(vars, home.string() + ".out", home.string() + ".err", false, launcher);
    ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(http_get(port, "/api/local/status").substr(0, std::strlen(c.want_status)),
                c.want_status);
    }
  }
  // The failed look-up is logged once, however many requests it refused.
  const std::string refused_log = read_text(root() / "home1" / "logs" / "kestrow.log");
  EXPECT_TRUE(std::regex_search(
      refused_log,
      std::regex("\n[0-9]+ debug peer check failed: Address family not supported by protocol "
                 "\\(os error 97\\)\n$")))
      << refused_log;
  EXPECT_EQ(refused_log.find("peer check"), refused_log.rfind("peer check")) << refused_log;
  EXPECT_EQ(read_text(root() / "home0" / "logs" / "kestrow.log").find("peer check"),
            std::string::npos);
  // Kept from IPv6 on a computer that has it, the program cannot hold [::1], which others then
  // may: it says so, and `localhost` is refused.
  const std::string without_ipv6_log = read_text(root() / "home2" / "logs" / "kestrow.log");
  EXPECT_NE(without_ipv6_log.find(" debug web [::1] taken: Address family not supported by "
                                  "protocol (os error 97)\n"),
            std::string::npos)
      << without_ipv6_log;
  EXPECT_EQ(read_text(root() / "home0" / "logs" / "kestrow.log").find("[::1]"), std::string::npos);
#endif
}

// Out of descriptors, the server waits instead of spinning, still answers the connections it
// holds, and takes new ones again once they are closed.
TEST_F(HeadlessTest, OutOfDescriptorsTheServerWaits) {
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"), false,
                  {"/usr/bin/prlimit", "--nofile=48", "--"});
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  ASSERT_TRUE(http_get(port, "/api/local/status").starts_with("HTTP/1.1 200 OK\r\n"));

  std::vector<std::unique_ptr<testing::LoopbackClient>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<testing::LoopbackClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::this_thread::sleep_for(200ms);  // it takes what it can
  const auto before = cpu_time(program.pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_time(program.pid()) - before, 300ms);

  // The first connection was taken before the descriptors ran out.
  idle.front()->send("GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(idle.front()->read_all().starts_with("HTTP/1.1 200 OK\r\n"));

  idle.clear();
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!answer.starts_with("HTTP/1.1 200 OK\r\n") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    answer = http_get(port, "/api/local/status");
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  const std::string text = log();
  const std::string line = " debug accept failed: Too many open files (os error 24)\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once";
}

// A listener of this account on 127.0.0.1:port; nothing when the bind fails.
std::optional<Socket> listener_on(std::uint16_t port) {
  auto bound = listen_loopback(port);
  EXPECT_TRUE(bound.ok()) << bound.error();
  if (!bound) return std::nullopt;
  return std::move(bound.value());
}

// A client from another account that binds its socket to the loopback device, on a port where
// this account listens, must not pass for the listener's owner; this account's own
// device-bound client is served.
TEST_F(HeadlessTest, OwnerOfTheConnectionItselfDecides) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody takes root (runuser)";
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  {
    testing::LoopbackClient begin(port);
    begin.send("POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(begin.read_all().starts_with("HTTP/1.1 200 OK\r\n"));
  }
  const std::string status = http_get(port, "/api/local/status");
  std::smatch code;
  ASSERT_TRUE(std::regex_search(status, code, std::regex("\"pending_code\":\"[0-9]{6}\"")))
      << status;

  struct Case {
    const char* name;
    const char* account;  // empty: this account
    bool device_bound;
    bool owner_listens;  // this account listens on the client's port before it connects
    bool dual_stack;     // the client's socket is IPv6, reaching 127.0.0.1 as ::ffff:127.0.0.1
    const char* method;
    const char* path;
    const char* want;
  };
  const char* const refused = "HTTP/1.1 403 Forbidden";
  const char* const served = "HTTP/1.1 200 OK";
  const Case cases[] = {
      {"bound other account: status", "nobody", true, true, false, "GET", "/api/local/status",
       refused},
      {"bound other account: page", "nobody", true, true, false, "GET", "/", refused},
      {"bound other account: begin", "nobody", true, true, false, "POST",
       "/api/local/pairing/begin", refused},
      {"plain other account", "nobody", false, false, false, "GET", "/api/local/status", refused},
      {"dual-stack other account: status", "nobody", false, false, true, "GET", "/api/local/status",
       refused},
      {"dual-stack other account: unbind", "nobody", false, false, true, "POST",
       "/api/local/unbind", refused},
      {"bound dual-stack other account: begin", "nobody", true, true, true, "POST",
       "/api/local/pairing/begin", refused},
      {"bound dual-stack other account: mirror", "nobody", true, false, true, "GET",
       "/api/local/mirror", refused},
      {"bound own client", "", true, false, false, "GET", "/api/local/status", served},
      {"bound own client on a port it listens on too", "", true, true, false, "GET",
       "/api/local/status", served},
      {"bound own dual-stack client on a port it listens on too", "", true, true, true, "GET",
       "/api/local/status", served},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    if (*c.account != '\0') words = {"/usr/sbin/runuser", "-u", c.account, "--"};
    for (const char* w : {BOUND_CLIENT, c.device_bound ? "lo" : "-"}) words.emplace_back(w);
    words.push_back(std::to_string(port));
    words.emplace_back(c.method);
    words.emplace_back(c.path);
    if (c.dual_stack) words.emplace_back("dual-stack");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int to_client[2];
    int from_client[2];
    ASSERT_EQ(::pipe2(to_client, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_client, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_client[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_client[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_client[0]);
    ::close(from_client[1]);

    std::string out;
    char buffer[4096];
    for (ssize_t n; out.find('\n') == std::string::npos &&
                    (n = ::read(from_client[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    std::optional<Socket> listener;
    if (c.owner_listens && out.find('\n') != std::string::npos) {
      listener = listener_on(static_cast<std::uint16_t>(std::stoi(out)));
      ASSERT_TRUE(listener);
    }
    EXPECT_EQ(::write(to_client[1], "\n", 1), 1);
    ::close(to_client[1]);
    for (ssize_t n; (n = ::read(from_client[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_client[0]);
    ::waitpid(pid, nullptr, 0);
    const std::string answer = out.substr(out.find('\n') + 1);
    EXPECT_TRUE(answer.starts_with(c.want)) << out;
    if (std::string(c.want) == refused) {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"error\":\"forbidden_user\"}")) << answer;
    }
  }
  // Nothing changed: the same code is pending.
  EXPECT_NE(http_get(port, "/api/local/status").find(code.str()), std::string::npos);
}

// The whole standard output of a command run to its end.
std::string output_of(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int from_child[2];
  if (::pipe2(from_child, O_CLOEXEC) != 0) return "<no pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(from_child[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

// This account's programs are served whatever the family of their own socket: IPv4, or a
// dual-stack IPv6 one reaching 127.0.0.1 through ::ffff:127.0.0.1 (as Java, .NET and PowerShell
// open theirs).
TEST_F(HeadlessTest, OwnClientOfEitherSocketFamilyIsServedOnEveryRoute) {
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  const std::pair<const char*, testing::ClientSocket> kinds[] = {
      {"IPv4", testing::ClientSocket::ipv4}, {"dual-stack", testing::ClientSocket::dual_stack}};
  for (const auto& [name, kind] : kinds) {
    for (const auto& route : testing::kEveryRoute) {
      SCOPED_TRACE(std::string(name) + ": " + route.method + " " + route.path);
      const std::string answer = testing::round_trip(
          port,
          std::string(route.method) + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          kind);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
      EXPECT_NE(answer.find(route.body_part), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(log().find("peer check"), std::string::npos) << log();
}

// The JDK's own HTTP client, which opens a dual-stack socket unless told to keep to IPv4.
TEST_F(HeadlessTest, JavaHttpClientIsServedOnEveryRoute) {
#ifndef JAVA_PROGRAM
  GTEST_SKIP() << "no java on this machine";
#else
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"default set-up", {}},
      {"IPv4 stack only", {"-Djava.net.preferIPv4Stack=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {JAVA_PROGRAM};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {JAVA_CLIENT, std::to_string(port)});
    std::istringstream lines(output_of(words));
    for (const auto& route : testing::kEveryRoute) {
      std::string line;
      std::getline(lines, line);
      SCOPED_TRACE(line);
      EXPECT_TRUE(line.starts_with(std::string(route.method) + " " + route.path + " 200 "));
      EXPECT_NE(line.find(route.body_part), std::string::npos);
    }
  }
  EXPECT_EQ(log().find("peer check"), std::string::npos) << log();
#endif
}

// A helper program with its standard input and output piped: read its lines, end its input.
class Child {
 public:
  explicit Child(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Child() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its output, without the line feed; empty once the output has ended.
  std::string line() {
    std::string out;
    char c;
    ssize_t n;
    while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') out += c;
    ended_ = n != 1;
    return out;
  }
  bool more() const { return !ended_; }
  void say(const std::string& text) {
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int in_ = -1;
  int out_ = -1;
};

// One request from this account's client of `kind`, with the given Host and, if not empty,
// Origin; the whole answer.
std::string request(std::uint16_t port, const std::string& method, const std::string& path,
                    testing::ClientSocket kind, const std::string& host,
                    const std::string& origin = "") {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!origin.empty()) head += "Origin: " + origin + "\r\n";
  return testing::round_trip(port, head + "\r\n", kind);
}

// One request from a client of the account `nobody` (bound_client, no device, the socket family
// `family`: "-" for IPv4, "dual-stack" or "ipv6"); the whole answer.
std::string other_account_answer(std::uint16_t port, const char* method, const char* path,
                                 const char* family) {
  std::vector<std::string> words = {"/usr/sbin/runuser",  "-u",   "nobody", "--", BOUND_CLIENT, "-",
                                    std::to_string(port), method, path};
  if (std::string(family) != "-") words.emplace_back(family);
  Child client(words);
  (void)client.line();  // its own port: nothing else listens on it here
  client.say("\n");
  std::string answer;
  for (std::string line = client.line(); !line.empty() || client.more(); line = client.line()) {
    answer += line + "\n";
  }
  return answer;
}

struct Family {
  const char* name;
  testing::ClientSocket kind;
  const char* bound_client_word;
};

constexpr Family kFamilies[] = {
    {"127.0.0.1", testing::ClientSocket::ipv4, "-"},
    {"::ffff:127.0.0.1", testing::ClientSocket::dual_stack, "dual-stack"},
    {"[::1]", testing::ClientSocket::ipv6, "ipv6"},
};

// Both listeners, every route: this account is served whatever address and socket family its
// client uses; another account is refused on each, and nothing changes.
TEST_F(HeadlessTest, EveryAddressServesTheOwnerAndRefusesOthersOnEveryRoute) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody takes root (runuser)";
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  for (const Family& family : kFamilies) {
    for (const auto& route : testing::kEveryRoute) {
      SCOPED_TRACE(std::string(family.name) + ": " + route.method + " " + route.path);
      const std::string before = http_get(port, "/api/local/status");
      const std::string refused =
          other_account_answer(port, route.method, route.path, family.bound_client_word);
      EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused;
      EXPECT_NE(refused.find(R"({"error":"forbidden_user"})"), std::string::npos) << refused;
      EXPECT_EQ(http_get(port, "/api/local/status"), before);

      const std::string served =
          request(port, route.method, route.path, family.kind, "127.0.0.1:" + std::to_string(port));
      EXPECT_TRUE(served.starts_with("HTTP/1.1 200 OK\r\n")) << served;
      EXPECT_NE(served.find(route.body_part), std::string::npos) << served;
    }
  }
  EXPECT_EQ(log().find("peer check"), std::string::npos) << log();
  EXPECT_EQ(log().find("[::1]"), std::string::npos) << log();
}

// The page chromium shows for a URL, run as this account.
std::string page_in_chromium(const std::filesystem::path& profile, const std::string& url) {
#ifdef CHROMIUM_PROGRAM
  // Its complaints about the missing session bus and the like stay out of the test's output.
  return output_of({"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", CHROMIUM_PROGRAM,
                    "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + profile.string(), "--dump-dom", url});
#else
  (void)profile;
  (void)url;
  return "";
#endif
}

// Another account tries to hold [::1] at Kestrow's port, where the owner's browser looks first for
// `localhost`. When Kestrow came first the bind fails and the browser gets Kestrow's page; when
// the other account came first Kestrow says so once in the log, and that account's page, once it
// has let go of [::1], gets 403 from Kestrow for every request under `localhost`: no code is
// started or read.
TEST_F(HeadlessTest, AnotherAccountOnIpv6NeverReachesTheCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a program as nobody takes root (runuser)";
#ifndef CHROMIUM_PROGRAM
  GTEST_SKIP() << "no chromium on this machine";
#endif
  // The other account's page asks for a code and reads it back, under its own origin.
  const std::string page =
      "<!DOCTYPE html><title>other</title><body><script>"
      "function ask(m, p) { const x = new XMLHttpRequest(); x.open(m, p, false);"
      " try { x.send(); return x.status + ' ' + x.responseText; } catch (e) { return 'failed'; } }"
      "const begin = ask('POST', '/api/local/pairing/begin');"
      "document.body.textContent = 'other page: ' + begin + ' | ' + ask('GET', "
      "'/api/local/status');"
      "</script></body>";
  const std::string refused = R"(403 {"error":"forbidden_origin"})";
  struct Case {
    const char* name;
    bool other_first;
  };
  const Case cases[] = {{"Kestrow first", false}, {"the other account first", true}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path home = root() / ("home" + std::to_string(run++));
    const std::uint16_t port = free_port();
    auto vars = env(port);
    vars["KESTROW_HOME"] = home.string();
    const std::vector<std::string> squat = {
        "/usr/sbin/runuser", "-u", "nobody", "--", IPV6_SQUATTER, std::to_string(port), page, "1"};
    std::optional<Child> other;
    if (c.other_first) {
      other.emplace(squat);
      ASSERT_EQ(other->line(), "held");
    }
    Program program(vars, home.string() + ".out", home.string() + ".err");
    ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
    EXPECT_EQ(program.out(),
              "kestrow 0.2.0 starting (paired=false, update=None)\n" + web_line(port));
    const std::string log_text = read_text(home / "logs" / "kestrow.log");
    const std::string taken = " debug web [::1] taken: Address already in use (os error 98)\n";
    if (!c.other_first) {
      EXPECT_EQ(log_text.find("[::1]"), std::string::npos) << log_text;
      other.emplace(squat);
      EXPECT_EQ(other->line(), "refused: Address already in use");
    } else {
      EXPECT_NE(log_text.find(taken), std::string::npos) << log_text;
      EXPECT_EQ(log_text.find("[::1]"), log_text.rfind("[::1]")) << "logged once";
    }

    const std::string shown = page_in_chromium(root() / ("profile" + std::to_string(run)),
                                               "http://localhost:" + std::to_string(port) + "/");
    if (c.other_first) {
      EXPECT_NE(shown.find("other page: " + refused + " | " + refused), std::string::npos) << shown;
      EXPECT_EQ(other->line(), "closed");
    } else {
      EXPECT_NE(shown.find("<h1>Kestrow</h1>"), std::string::npos) << shown;
    }
    EXPECT_NE(http_get(port, "/api/local/status").find(R"("pending_code":null)"),
              std::string::npos);

    // Which names reach Kestrow: all three while it holds [::1]; only 127.0.0.1 while another
    // program does, GETs included; 127.0.0.1 stays served.
    const std::string p = std::to_string(port);
    struct Ask {
      const char* method;
      const char* path;
      std::string host, origin;
      bool served_when_held, served_when_taken;
    };
    const Ask asks[] = {
        {"GET", "/api/local/status", "127.0.0.1:" + p, "", true, true},
        {"GET", "/api/local/status", "127.0.0.1:" + p, "http://127.0.0.1:" + p, true, true},
        {"GET", "/api/local/status", "localhost:" + p, "", true, false},
        {"GET", "/", "[::1]:" + p, "", true, false},
        {"GET", "/api/local/mirror", "127.0.0.1:" + p, "http://localhost:" + p, true, false},
        {"GET", "/api/local/status", "127.0.0.1:" + p, "http://[::1]:" + p, true, false},
        {"POST", "/api/local/session/end", "localhost:" + p, "", true, false},
        {"POST", "/api/local/session/end", "127.0.0.1:" + p, "http://[::1]:" + p, true, false},
        {"POST", "/api/local/session/end", "127.0.0.1:" + p, "http://127.0.0.1:" + p, true, true},
    };
    for (const auto& a : asks) {
      SCOPED_TRACE(std::string(a.method) + " " + a.path + " Host " + a.host + " Origin " +
                   a.origin);
      const std::string answer =
          request(port, a.method, a.path, testing::ClientSocket::ipv4, a.host, a.origin);
      const bool served = c.other_first ? a.served_when_taken : a.served_when_held;
      EXPECT_TRUE(answer.starts_with(served ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 403 Forbidden\r\n"))
          << answer;
      if (!served) {
        EXPECT_TRUE(answer.ends_with(R"({"error":"forbidden_origin"})")) << answer;
      }
    }
  }
}

// Without IPv6 (a network namespace with it switched off) Kestrow serves 127.0.0.1 alone and
// keeps `localhost`, which can only mean 127.0.0.1 there.
TEST_F(HeadlessTest, WithoutIpv6ServesIpv4AndKeepsLocalhost) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own takes root (unshare)";
  const std::uint16_t port = 17654;  // a namespace of its own: every port is free
  Program program(env(port), file("out"), file("err"), false,
                  {"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c",
                   "ip link set lo up && sysctl -qw net.ipv6.conf.all.disable_ipv6=1 && "
                   "exec \"$0\""});
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  EXPECT_EQ(program.out(), "kestrow 0.2.0 starting (paired=false, update=None)\n" + web_line(port));
  EXPECT_EQ(log().find("[::1]"), std::string::npos) << log();

  // The clients live in the program's namespace: a thread of this test moves there.
  std::vector<std::string> answers;
  bool ipv6_connected = true;
  std::thread inside([&] {
    const int ns = ::open(("/proc/" + std::to_string(program.pid()) + "/ns/net").c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
    ::close(ns);
    const std::string p = std::to_string(port);
    answers.push_back(request(port, "GET", "/api/local/status", testing::ClientSocket::ipv4,
                              "localhost:" + p, "http://localhost:" + p));
    answers.push_back(request(port, "POST", "/api/local/pairing/begin", testing::ClientSocket::ipv4,
                              "localhost:" + p, "http://localhost:" + p));
    ipv6_connected = testing::LoopbackClient(port, testing::ClientSocket::ipv6).connected();
  });
  inside.join();
  ASSERT_EQ(answers.size(), 2u) << "no way into the namespace";
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  }
  EXPECT_NE(answers[1].find(R"("pending_code":")"), std::string::npos) << answers[1];
  EXPECT_FALSE(ipv6_connected);
}

// Kestrow run as root, held still while another account connects, asks for a code and closes:
// once it goes on, the kernel lists only the closed end's time-wait remnant, whose uid reads 0.
// That names nobody, and nothing changes.
TEST_F(HeadlessTest, AnotherAccountsClosedConnectionPassesForNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "the server runs as root and the client as nobody";
  const std::uint16_t port = free_port();
  Program program(env(port), file("out"), file("err"));
  ASSERT_TRUE(program.wait_for_output("local web on", kStartLimit)) << program.err();
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
    output_of({"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/bash", "-c",
               "exec 3<>/dev/tcp/" + std::string(address) + "/" + std::to_string(port) +
                   " && printf 'POST /api/local/pairing/begin HTTP/1.1\\r\\nHost: "
                   "127.0.0.1\\r\\n\\r\\n' >&3"});
    std::this_thread::sleep_for(200ms);  // the client's end reaches FIN_WAIT2 and lets go
    ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(300ms);
    const std::string status = http_get(port, "/api/local/status");
    EXPECT_NE(status.find(R"("pending_code":null)"), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace kestrow
