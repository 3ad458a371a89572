// kestrow.exe in a folder that also holds libraries named for the system libraries it uses after
// start: sealing (crypt32), hashing (bcrypt) and the TCP owner table (iphlpapi). They are never
// loaded, not even when Wine is told to prefer a library found on disk to its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "beside_tests.h"
#include "credential_store.h"
#include "loopback_client.h"
#include "platform/socket.h"
#include "temp_home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::round_trip;
using testing::ScopedEnv;

constexpr const wchar_t* kPlantedNames[] = {L"iphlpapi.dll", L"bcrypt.dll", L"crypt32.dll"};

std::uint16_t free_port() {
  auto socket = listen_loopback(0);
  EXPECT_TRUE(socket.ok());
  return socket ? local_port(*socket).value() : 0;
}

// `program` started with its standard output in `out`; ended when dropped.
class Started {
 public:
  Started(const fs::path& program, const fs::path& out) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_file = ::CreateFileW(out.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out_file;
    startup.hStdError = out_file;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION info{};
    // Started from another directory: the program's own folder is the one searched first.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &info)) {
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
    ::CloseHandle(out_file);
  }
  ~Started() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 9);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE process_ = nullptr;
};

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class PlantedLibraries : public testing::TempHome {};

TEST_F(PlantedLibraries, BesideTheProgramAreNeverLoaded) {
  if (under_wine()) {
    // Wine loads its own library before one on disk unless told otherwise (CMakeLists.txt has
    // scripts/wine-run.sh tell it), and then nothing planted would ever be loaded.
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    ASSERT_NE(overrides, nullptr);
    ASSERT_NE(std::string(overrides).find("iphlpapi,bcrypt,crypt32=n,b"), std::string::npos)
        << overrides;
  }
  const fs::path folder = root() / "program";
  fs::create_directories(folder);
  fs::copy_file(testing::beside_tests(L"kestrow.exe"), folder / "kestrow.exe");
  for (const wchar_t* name : kPlantedNames) {
    fs::copy_file(testing::beside_tests(L"planted_library.dll"), folder / name);
  }
  // A sealed credential: the program unseals it at start.
  ASSERT_TRUE(
      open_credential_store(home() / "credential.json")->save_credential({"link-9", "tok"}).ok());

  const fs::path mark = root() / "mark";
  const std::uint16_t port = free_port();
  const ScopedEnv env[] = {{"KESTROW_HEADLESS", "1"},
                           {"KESTROW_PORT", std::to_string(port)},
                           {"KESTROW_PLANTED_MARK", mark.string()}};
  const fs::path out = root() / "out";
  Started program(folder / "kestrow.exe", out);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read_text(out).find("local web on") == std::string::npos && program.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(read_text(out).find("local web on"), std::string::npos) << read_text(out);
  EXPECT_TRUE(read_text(out).starts_with("kestrow 0.2.0 starting (paired=true, update=None)\n"))
      << read_text(out);

  // Each connection asks the owner table; a pairing code is a digest.
  EXPECT_NE(round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n").find("\"link-9\""),
            std::string::npos);
  EXPECT_NE(round_trip(port, "POST /api/local/unbind HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                .find("{\"ok\":true}"),
            std::string::npos);
  const std::string begun =
      round_trip(port, "POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(std::regex_search(begun, std::regex("\"pending_code\":\"[0-9]{6}\""))) << begun;

  EXPECT_FALSE(fs::exists(mark)) << "a library beside the program was loaded";
  EXPECT_EQ(read_text(home() / "logs" / "kestrow.log").find("peer check"), std::string::npos);
}

}  // namespace
}  // namespace kestrow
