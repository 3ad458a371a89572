// The Windows installer under Wine, step by step as a user meets it: install, upgrade, a
// refused downgrade, the removal that an upgrade runs, and the final uninstall, each through
// msiexec, some while the installed program runs, and each followed by a look at what is on
// disk and in the registry.
// tests/windows/installer_test.sh runs this in a fresh Wine prefix of its own and passes the
// packages in the environment.
#include <windows.h>
// Windows headers that need the ones above first.
#include <knownfolders.h>
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "platform/socket.h"
#include "temp_home.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::ScopedEnv;

constexpr wchar_t kPublisher[] = L"Kestrow developers";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kInstallerKey[] = L"SOFTWARE\\Kestrow";
constexpr DWORD kInstallFailure = 1603;  // what msiexec ends with when a launch condition fails

std::wstring env(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

std::wstring upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return text;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
  fs::path result = path != nullptr ? path : L"";
  ::CoTaskMemFree(path);
  return result;
}

// A package the test installs: its file, its version and the program it carries.
struct Package {
  fs::path msi;
  std::wstring version;
  fs::path program;
};

const Package& older() {
  static const Package p{env(L"KESTROW_TEST_PACKAGE"), env(L"KESTROW_TEST_VERSION"),
                         env(L"KESTROW_TEST_PROGRAM")};
  return p;
}
const Package& newer() {
  static const Package p{env(L"KESTROW_TEST_NEXT_PACKAGE"), env(L"KESTROW_TEST_NEXT_VERSION"),
                         env(L"KESTROW_TEST_NEXT_PROGRAM")};
  return p;
}

// Where the package puts things, and the program's own home, which it must never touch.
struct Places {
  fs::path local = known_folder(FOLDERID_LocalAppData);
  fs::path programs = local / L"Programs";
  fs::path install_dir = programs / L"Kestrow";
  fs::path program = install_dir / L"kestrow.exe";
  fs::path shortcut = known_folder(FOLDERID_Programs) / L"Kestrow.lnk";
  fs::path icons = known_folder(FOLDERID_RoamingAppData) / L"Microsoft" / L"Installer";
  fs::path home = local / L"kestrow";
};

// msiexec with these arguments; its exit status, or -1 when it does not end in two minutes.
long msiexec(const std::wstring& args) {
  std::wstring command = L"msiexec.exe " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info) == 0) {
    ADD_FAILURE() << "cannot start msiexec";
    return -1;
  }
  ::CloseHandle(info.hThread);
  long status = -1;
  if (::WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    status = static_cast<long>(code);
  }
  ::CloseHandle(info.hProcess);
  return status;
}

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// The installed versions of Kestrow: the products with its upgrade code.
std::vector<std::wstring> related_products() {
  static const std::wstring upgrade_code = env(L"KESTROW_TEST_UPGRADE_CODE");
  std::vector<std::wstring> codes;
  wchar_t code[39];
  for (DWORD i = 0; ::MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, i, code) == ERROR_SUCCESS;
       ++i) {
    codes.emplace_back(code);
  }
  return codes;
}

std::wstring product_info(const std::wstring& code, const wchar_t* property) {
  std::wstring value(1024, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  if (::MsiGetProductInfoW(code.c_str(), property, value.data(), &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  value.resize(size);
  return value;
}

std::optional<std::wstring> reg_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  std::wstring value(1024, L'\0');
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t) - 1);
  return value;
}

bool has_value(const wchar_t* key, const wchar_t* name) {
  return ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool has_key(HKEY root, const wchar_t* key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

// The Apps & features entries named Kestrow, as "hive\product code: version, publisher".
// Windows keeps a per-user package's entry in the user's hive; Wine keeps it in the machine's,
// so both are read.
std::vector<std::wstring> apps_entries() {
  std::vector<std::wstring> found;
  const std::pair<HKEY, const wchar_t*> hives[] = {{HKEY_CURRENT_USER, L"HKCU"},
                                                   {HKEY_LOCAL_MACHINE, L"HKLM"}};
  for (const auto& [hive, hive_name] : hives) {
    HKEY uninstall = nullptr;
    if (::RegOpenKeyExW(hive, kUninstallKey, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD size = 256;
      if (::RegEnumKeyExW(uninstall, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      const std::wstring key = std::wstring(kUninstallKey) + L"\\" + name;
      if (reg_text(hive, key, L"DisplayName") != L"Kestrow") continue;
      found.push_back(std::wstring(hive_name) + L"\\" + name + L": " +
                      reg_text(hive, key, L"DisplayVersion").value_or(L"?") + L", " +
                      reg_text(hive, key, L"Publisher").value_or(L"?"));
    }
    ::RegCloseKey(uninstall);
  }
  return found;
}

struct ShortcutInfo {
  std::wstring target;
  fs::path icon;
};

ShortcutInfo read_shortcut(const fs::path& file) {
  ShortcutInfo info;
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
    ADD_FAILURE() << "no shell link object";
    return info;
  }
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      wchar_t text[MAX_PATH] = {};
      if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) info.target = text;
      int index = 0;
      if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &index))) info.icon = text;
    }
    persist->Release();
  }
  link->Release();
  return info;
}

// Every file under the directory with its bytes.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir)] = bytes_of(entry.path());
  }
  return files;
}

std::uint16_t free_port() {
  auto socket = listen_loopback(0);
  EXPECT_TRUE(socket.ok());
  return socket ? local_port(*socket).value() : 0;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The installed program with its own home (the default one, in the user's local application
// data). Started headless, it is asked from this Windows process, as the loopback interface
// serves only its own user's processes. Started windowed (in the tray, on the test's X display),
// it is the program that registers start at sign-in. Ended when dropped, if it still runs.
class InstalledProgram {
 public:
  enum class Start { headless, windowed };

  InstalledProgram(const Places& at, Start start) : port_(free_port()) {
    const bool headless = start == Start::headless;
    ScopedEnv mode("KESTROW_HEADLESS", headless ? std::optional<std::string>("1") : std::nullopt);
    ScopedEnv on_port("KESTROW_PORT", std::to_string(port_));
    ScopedEnv default_home("KESTROW_HOME", std::nullopt);
    const fs::path log = at.home / L"logs" / L"kestrow.log";
    const std::size_t windowed_starts = count(read_text(log), "autostart init");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = ::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring command = quoted(at.program) + (headless ? L"" : L" --minimized");
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &info) != 0) {
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
    ::CloseHandle(out);
    EXPECT_NE(process_, nullptr) << "cannot start " << at.program.string();
    // Started: headless once it serves, windowed once it has settled start at sign-in.
    const auto started = [&] {
      return headless ? read_text(out_).find("local web on") != std::string::npos
                      : count(read_text(log), "autostart init") > windowed_starts;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;  // Wine starts slowly
    while (!started() && running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(started()) << read_text(out_) << read_text(log);
  }
  ~InstalledProgram() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 9);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  InstalledProgram(const InstalledProgram&) = delete;
  InstalledProgram& operator=(const InstalledProgram&) = delete;

  void expect_answers() const {
    const std::string status = testing::round_trip(port_, "GET /api/local/status HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 200 OK\r\n")) << status << "\n" << read_text(out_);
    EXPECT_NE(status.find("\"paired\":false"), std::string::npos) << status;
  }
  bool running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  std::uint16_t port_;
  fs::path out_ = fs::temp_directory_path() / L"kestrow-installed.out";
  HANDLE process_ = nullptr;
};
using Start = InstalledProgram::Start;

void expect_installed(const Places& at, const Package& package) {
  EXPECT_TRUE(bytes_of(at.program) == bytes_of(package.program)) << "not the package's program";
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(at.install_dir, ec)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<fs::path>{L"kestrow.exe"});

  ASSERT_TRUE(fs::exists(at.shortcut));
  const ShortcutInfo shortcut = read_shortcut(at.shortcut);
  EXPECT_EQ(lower(shortcut.target), lower(at.program.wstring()));
  EXPECT_TRUE(bytes_of(shortcut.icon).starts_with(std::string("\0\0\1\0", 4)))
      << "no icon at " << shortcut.icon.string();

  const std::vector<std::wstring> codes = related_products();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(product_info(codes[0], INSTALLPROPERTY_VERSIONSTRING), package.version);
  EXPECT_EQ(product_info(codes[0], INSTALLPROPERTY_INSTALLEDPRODUCTNAME), L"Kestrow");
  EXPECT_EQ(product_info(codes[0], INSTALLPROPERTY_PUBLISHER), kPublisher);
  EXPECT_TRUE(bytes_of(product_info(codes[0], INSTALLPROPERTY_PRODUCTICON))
                  .starts_with(std::string("\0\0\1\0", 4)));
  EXPECT_EQ(apps_entries().size(), 1u);
  const std::wstring entry_end = L": " + package.version + L", " + kPublisher;
  EXPECT_TRUE(!apps_entries().empty() && apps_entries()[0].ends_with(entry_end))
      << "Apps & features: " << (apps_entries().empty() ? "none" : "not this version");
  EXPECT_EQ(
      lower(reg_text(HKEY_CURRENT_USER, std::wstring(kInstallerKey) + L"\\Installer", L"Program")
                .value_or(L"")),
      lower(at.program.wstring()));

  InstalledProgram(at, Start::headless).expect_answers();
}

void expect_removed(const Places& at, const std::wstring& last_product) {
  EXPECT_FALSE(fs::exists(at.install_dir));
  // Only this package used it in the test's fresh prefix.
  EXPECT_FALSE(fs::exists(at.programs));
  EXPECT_FALSE(fs::exists(at.shortcut));
  EXPECT_FALSE(fs::exists(at.icons / last_product)) << "the installer's copy of the icon";
  EXPECT_TRUE(related_products().empty());
  EXPECT_TRUE(apps_entries().empty());
  EXPECT_FALSE(has_key(HKEY_CURRENT_USER, kInstallerKey));
}

// What the system records when the user switches Kestrow off in the startup-apps list.
void switch_off_in_startup_apps() {
  const BYTE switched_off[12] = {0x03};
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"Kestrow", REG_BINARY, switched_off,
                              sizeof switched_off),
            ERROR_SUCCESS);
}

// Every file the home held before is still there with its bytes; the log may have grown, as the
// running program was ended only by the step.
void expect_home_untouched(const std::map<fs::path, std::string>& before, const fs::path& home) {
  EXPECT_FALSE(before.empty());
  const auto after = snapshot(home);
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second.starts_with(bytes))
        << name.string() << " changed or went";
  }
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr))); }
  void TearDown() override { ::CoUninitialize(); }
};

TEST_F(WindowsInstaller, InstallsUpgradesAndUninstallsCleanly) {
  ASSERT_FALSE(older().msi.empty()) << "run through tests/windows/installer_test.sh";
  const Places at;
  ASSERT_FALSE(fs::exists(at.install_dir)) << "the prefix is not fresh";

  struct Step {
    const char* name;
    std::wstring args;             // to msiexec
    long exit;                     // msiexec's expected status
    const Package* installed;      // afterwards; nullptr for nothing
    std::optional<Start> running;  // how the installed program runs during the step
    bool sign_in_after;            // whether start at sign-in is registered after it
    // A Kestrow entry in the Run key, switched off in the startup-apps list, written before the
    // step by someone other than the program.
    std::optional<std::wstring> planted_entry = std::nullopt;
  };
  const std::wstring quiet = L" /qn";
  const Step steps[] = {
      {"install", L"/i " + quoted(older().msi) + quiet, 0, &older(), std::nullopt, false},
      {"upgrade", L"/i " + quoted(newer().msi) + quiet, 0, &newer(), Start::headless, false},
      {"downgrade refused", L"/i " + quoted(older().msi) + quiet, kInstallFailure, &newer(),
       Start::headless, false},
      // The removal that a later version's installer runs: the program stays, and so does its
      // entry. Wine's upgrade does not tell the removed package that it is one (Windows sets
      // UPGRADINGPRODUCTCODE), so the step sets it as Windows does.
      {"removal by an upgrade",
       L"/x " + quoted(newer().msi) + quiet +
           L" UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000001}",
       0, nullptr, Start::windowed, true},
      {"install again", L"/i " + quoted(newer().msi) + quiet, 0, &newer(), std::nullopt, true},
      {"uninstall", L"/x " + quoted(newer().msi) + quiet, 0, nullptr, Start::windowed, false},
      {"install once more", L"/i " + quoted(newer().msi) + quiet, 0, &newer(), std::nullopt, false},
      // The entry of another program of the same name (another copy elsewhere) is not the
      // package's: it stays, and so does its approval.
      {"uninstall beside another program's entry", L"/x " + quoted(newer().msi) + quiet, 0, nullptr,
       std::nullopt, true, L"\"C:\\Tools\\Kestrow\\kestrow.exe\" --minimized"},
      {"install after another program's entry", L"/i " + quoted(newer().msi) + quiet, 0, &newer(),
       std::nullopt, true},
      // Windows paths are the same whatever their letter case.
      {"uninstall with the entry in other letters", L"/x " + quoted(newer().msi) + quiet, 0,
       nullptr, std::nullopt, false, L"\"" + upper(at.program.wstring()) + L"\" --minimized"},
  };

  std::wstring product;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<InstalledProgram> program;
    if (step.running) program.emplace(at, *step.running);
    if (step.running == Start::windowed) {
      // The windowed program registered itself on its first start; the user then switched it
      // off in the startup-apps list, which leaves a second value behind.
      ASSERT_TRUE(has_value(kRunKey, L"Kestrow"));
      EXPECT_NE(
          read_text(at.home / L"logs" / L"kestrow.log").find("autostart init EnabledOnFirstRun"),
          std::string::npos);
      switch_off_in_startup_apps();
    }
    if (step.planted_entry) {
      const std::wstring& entry = *step.planted_entry;
      ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Kestrow", REG_SZ, entry.c_str(),
                                  static_cast<DWORD>((entry.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
      switch_off_in_startup_apps();
    }
    // The program's home, with its log and settings; uninstall leaves it as it is.
    const auto home = snapshot(at.home);

    ASSERT_EQ(msiexec(step.args), step.exit);
    // Removing or replacing the program ends it; a refused downgrade leaves it alone.
    if (program) {
      EXPECT_EQ(program->running(), step.exit != 0);
    }
    program.reset();

    if (step.installed != nullptr) {
      expect_installed(at, *step.installed);
      product = related_products().empty() ? L"" : related_products()[0];
    } else {
      expect_removed(at, product);
      expect_home_untouched(home, at.home);
    }
    EXPECT_EQ(has_value(kRunKey, L"Kestrow"), step.sign_in_after);
    EXPECT_EQ(has_value(kApprovedKey, L"Kestrow"), step.sign_in_after);
    if (step.planted_entry && step.sign_in_after) {
      EXPECT_TRUE(reg_text(HKEY_CURRENT_USER, kRunKey, L"Kestrow") == step.planted_entry);
    }
  }
}

}  // namespace
}  // namespace kestrow
