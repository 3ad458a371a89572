/*
 * Starts kestrow.exe as a child process with its standard output and error sent to files, finds
 * its main window by window class and process id, and then reads and drives that window through
 * window messages, including the messages and keys that the tray icon and its popup menu receive.
 * DesktopProgram caches the main window's handle and looks it up again once that window is gone;
 * nearly every query goes through window(), which can block until its limit. Dropping the object
 * closes any open menu, chooses Quit from the tray menu, and kills the process only when that
 * fails. DesktopTest gives each test a temporary home, a free loopback port and its own
 * environment variables, and removes the Run values before and after each test.
 */
#include "desktop_harness.h"

#include <shellapi.h>

#include <regex>
#include <thread>

#include "beside_tests.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/tray.h"
#include "loopback_client.h"
#include "platform/socket.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The handle is inheritable so the child can write to it. CREATE_ALWAYS empties output from an
// earlier run, and the share flags let the test read the file while the child writes.
HANDLE output_file(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct MenuSearch {
  DWORD pid;
  HWND found;
};

// Stops the enumeration by returning FALSE at the first visible window of this process whose class
// is the system popup-menu class "#32768".
BOOL CALLBACK find_menu(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<MenuSearch*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && ::IsWindowVisible(window) &&
      DesktopProgram::class_name(window) == L"#32768") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Once the limit has passed, done is asked one last time, so a condition met during the final 10
// ms sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

DesktopProgram::DesktopProgram(const fs::path& dir, const std::vector<std::wstring>& args)
    : out_(dir / "out"), err_(dir / "err") {
  fs::create_directories(dir);
  HANDLE out = output_file(out_);
  HANDLE err = output_file(err_);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // Only the program's path is quoted; each argument is appended as given, so the caller must
  // quote any argument that contains spaces.
  std::wstring command = L"\"" + beside_tests(L"kestrow.exe").wstring() + L"\"";
  for (const auto& arg : args) command += L" " + arg;
  PROCESS_INFORMATION info{};
  // Handle inheritance is on so the child receives the output files. The parent then closes its
  // own copies of those handles and the thread handle, keeping only the process handle.
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    ::CloseHandle(info.hThread);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  // On failure process_ stays null; started() is then false, and the destructor does nothing.
  EXPECT_TRUE(started()) << "cannot start kestrow.exe";
}

DesktopProgram::~DesktopProgram() {
  if (process_ == nullptr) return;
  if (running()) {
    close_menu();
    // Exit code 9 is used only when the tray menu's Quit did not end the process.
    if (!quit()) ::TerminateProcess(process_, 9);
  }
  ::WaitForSingleObject(process_, 10000);
  ::CloseHandle(process_);
}

std::string DesktopProgram::out() const { return read_text(out_); }
std::string DesktopProgram::err() const { return read_text(err_); }

// Returns the cached handle while that window still exists. Otherwise it searches the top-level
// windows of the program's class for the one owned by this process; the search stops early,
// returning null, once the process has ended.
HWND DesktopProgram::window(std::chrono::milliseconds limit) {
  if (window_ != nullptr && ::IsWindow(window_)) return window_;
  window_ = nullptr;
  wait_until(
      [&] {
        for (HWND w = ::FindWindowExW(nullptr, nullptr, desktop::kMainWindowClass, nullptr);
             w != nullptr; w = ::FindWindowExW(nullptr, w, desktop::kMainWindowClass, nullptr)) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          if (pid == pid_) {
            window_ = w;
            return true;
          }
        }
        return !running();
      },
      limit);
  return window_;
}

bool DesktopProgram::visible() { return ::IsWindowVisible(window()) != 0; }
bool DesktopProgram::minimized() { return ::IsIconic(window()) != 0; }
bool DesktopProgram::foreground() { return ::GetForegroundWindow() == window(); }

bool DesktopProgram::wait_visible(bool shown, std::chrono::milliseconds limit) {
  return wait_until([&] { return visible() == shown; }, limit);
}

SIZE DesktopProgram::client_size() {
  // The window less its frame: a scroll bar of the content counts as inside, as in a web view.
  RECT outer{};
  ::GetWindowRect(window(), &outer);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window(), GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window(), GWL_EXSTYLE));
  RECT frame{};
  ::AdjustWindowRectExForDpi(&frame, style & ~(WS_VSCROLL | WS_HSCROLL), FALSE, ex_style, dpi());
  return {(outer.right - outer.left) - (frame.right - frame.left),
          (outer.bottom - outer.top) - (frame.bottom - frame.top)};
}

UINT DesktopProgram::dpi() {
  const UINT dpi = ::GetDpiForWindow(window());
  // GetDpiForWindow gives 0 for a window it cannot use, for example a null handle, so 96 is used
  // then.
  return dpi != 0 ? dpi : 96;
}

// Only the main window's direct children, in the order GetWindow walks them.
std::vector<HWND> DesktopProgram::controls() {
  std::vector<HWND> found;
  for (HWND c = ::GetWindow(window(), GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
    found.push_back(c);
  }
  return found;
}

HWND DesktopProgram::control(int id) { return ::GetDlgItem(window(), id); }

HWND DesktopProgram::control_with_text(const std::wstring& wanted) {
  for (HWND c : controls()) {
    if (text(c) == wanted) return c;
  }
  return nullptr;
}

// Both messages time out after 5 s and give up on a hung window. The buffer leaves room for the
// terminating null, and resizing to the copied count removes it; if the copy fails, copied stays 0
// and the text is empty.
std::wstring DesktopProgram::text(HWND control) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return L"<no answer>";
  }
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
  buffer.resize(copied);
  return buffer;
}

std::wstring DesktopProgram::class_name(HWND window) {
  wchar_t name[256] = {};
  const int n = ::GetClassNameW(window, name, 256);
  // GetClassNameW returns 0 on failure, which gives an empty name.
  return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool DesktopProgram::enabled(HWND control) { return ::IsWindowEnabled(control) != 0; }

// Sent, not posted, so this returns only once the button's window has handled the click, or after
// 10 s.
void DesktopProgram::click(HWND button) {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
}

void DesktopProgram::command(WORD id, WORD code, HWND from) {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(from),
                        SMTO_ABORTIFHUNG, 10000, &ignored);
}

// The low word of lParam carries the event and the high word carries icon id 1, the same id
// tray_icon_exists asks about; wParam carries a point.
void DesktopProgram::tray_left_click() {
  for (const UINT event : {static_cast<UINT>(WM_LBUTTONDOWN), static_cast<UINT>(WM_LBUTTONUP),
                           static_cast<UINT>(NIN_SELECT)}) {
    ::PostMessageW(window(), desktop::kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(event, 1));
  }
}

void DesktopProgram::tray_right_click() {
  ::PostMessageW(window(), desktop::kTrayMessage, MAKEWPARAM(100, 100),
                 MAKELPARAM(WM_CONTEXTMENU, 1));
}

// NIM_MODIFY with no flags changes nothing, but it fails when no icon with id 1 is registered for
// this window.
bool DesktopProgram::tray_icon_exists() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window();
  data.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

bool DesktopProgram::menu_open() {
  MenuSearch search{pid_, nullptr};
  ::EnumWindows(find_menu, reinterpret_cast<LPARAM>(&search));
  return search.found != nullptr;
}

void DesktopProgram::close_menu() {
  // WM_CANCELMODE can be sent only once the window is known; either way this waits up to 5 s for
  // the menu to go away.
  if (window_ != nullptr) ::PostMessageW(window_, WM_CANCELMODE, 0, 0);
  wait_until([&] { return !menu_open(); }, 5s);
}

void DesktopProgram::menu_key(UINT key) {
  MenuSearch search{pid_, nullptr};
  ::EnumWindows(find_menu, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return;
  ::PostMessageW(search.found, WM_KEYDOWN, key, 1);
  ::PostMessageW(search.found, WM_KEYUP, key, 0xC0000001);
}

// Any menu still open is closed first, so the keys go to the menu this right click opens.
bool DesktopProgram::choose_from_menu(int position) {
  close_menu();
  tray_right_click();
  if (!wait_until([&] { return menu_open(); }, 5s)) return false;
  // position + 1 Down presses, because the first press selects item 0; Quit at position 1
  // therefore takes two.
  for (int i = 0; i <= position; ++i) menu_key(VK_DOWN);
  menu_key(VK_RETURN);
  return true;
}

std::optional<DWORD> DesktopProgram::quit(std::chrono::milliseconds limit) {
  // When no window turns up within 5 s, there is no menu to use, so this only waits for the
  // process to end.
  if (window_ == nullptr && window(5s) == nullptr) return wait_exit(limit);
  // The window obeys no command another program sends it: Quit is chosen in the menu.
  if (!choose_from_menu(1)) return std::nullopt;
  return wait_exit(limit);
}

std::optional<DWORD> DesktopProgram::wait_exit(std::chrono::milliseconds limit) {
  if (process_ == nullptr ||
      ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process_, &status);
  return status;
}

bool DesktopProgram::running() {
  return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Accepts only a REG_SZ value. size is in bytes and includes the terminating null, which is
// dropped.
std::optional<std::wstring> run_value() {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Kestrow", RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data, size / sizeof(wchar_t) - 1);
}

void clear_run_value() {
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Kestrow");
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"Kestrow");
}

// Binding port 0 lets the system choose a port; the result is 0 when listening fails.
std::uint16_t free_port() {
  auto socket = listen_loopback(0);
  EXPECT_TRUE(socket.ok());
  return socket ? local_port(*socket).value() : 0;
}

std::string local_status(std::uint16_t port) {
  const std::string answer = round_trip(port, "GET /api/local/status HTTP/1.1\r\n\r\n");
  const auto body = answer.find("\r\n\r\n");
  // The body starts after the first blank line; an answer with no blank line gives "".
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

std::string pending_code(const std::string& status) {
  std::smatch m;
  // Only exactly six digits inside quotes match; a null code or any other form gives "".
  if (std::regex_search(status, m, std::regex("\"pending_code\":\"([0-9]{6})\""))) return m[1];
  return "";
}

// The temporary home comes first, then the port. KESTROW_HEADLESS is removed (nullopt) and
// KESTROW_PORT is set, for every DesktopProgram started by the test.
void DesktopTest::SetUp() {
  TempHome::SetUp();
  port = free_port();
  env_.push_back(std::make_unique<ScopedEnv>("KESTROW_HEADLESS", std::nullopt));
  env_.push_back(std::make_unique<ScopedEnv>("KESTROW_PORT", std::to_string(port)));
  clear_run_value();
}

// Clearing env_ destroys each ScopedEnv, before the temporary home is removed.
void DesktopTest::TearDown() {
  clear_run_value();
  env_.clear();
  TempHome::TearDown();
}

// The program's log inside the test's temporary home.
std::string DesktopTest::log() const { return read_text(home() / "logs" / "kestrow.log"); }

fs::path DesktopTest::dir(const std::string& name) const { return root() / name; }

}  // namespace kestrow::testing
