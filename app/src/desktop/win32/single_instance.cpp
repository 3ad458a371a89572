#include "single_instance.h"

#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_id.h"
#include "launch_messages.h"
#include "main_window.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/utf16_win.h"

namespace kestrow::desktop {
namespace {

using namespace std::chrono_literals;

// How long a later launch waits for the first one to create its window.
constexpr auto kWindowWait = 10s;
constexpr UINT kSendTimeoutMs = 5000;

// The token user of a process, as the bytes of its SID.
Result<std::vector<char>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return fail(last_os_error());
  const Handle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return fail(last_os_error());
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const char*>(sid);
  return std::vector<char>(bytes, bytes + ::GetLengthSid(sid));
}

Result<std::wstring> sid_text(std::vector<char> sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(static_cast<PSID>(sid.data()), &text)) {
    return fail(last_os_error());
  }
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// The user of the process behind a window; nothing when it cannot be learned.
std::optional<std::vector<char>> window_user(HWND window, DWORD* pid) {
  if (::GetWindowThreadProcessId(window, pid) == 0) return std::nullopt;
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process.valid()) return std::nullopt;
  auto user = token_user(process.get());
  if (!user) return std::nullopt;
  return std::move(*user);
}

// This launch's hand-over: its arguments and working directory.
std::string this_hand_over() {
  std::vector<std::string> args;
  int argc = 0;
  if (wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]).value_or(""));
    ::LocalFree(argv);
  }
  std::wstring cwd(MAX_PATH, L'\0');
  cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  return hand_over_message(args, to_utf8(cwd).value_or(""));
}

enum class Delivery { Delivered, NoWindow, Stranger };

// Hands over to a main window of the same user, if one exists.
Delivery hand_over(const std::vector<char>& user, const std::string& message) {
  bool stranger = false;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr);
       window != nullptr; window = ::FindWindowExW(nullptr, window, kMainWindowClass, nullptr)) {
    DWORD pid = 0;
    const auto owner = window_user(window, &pid);
    if (!owner || *owner != user) {
      stranger = true;
      continue;
    }
    // The running instance may bring its window to the front.
    ::AllowSetForegroundWindow(pid);
    COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(message.size()),
                        const_cast<char*>(message.data())};
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, kSendTimeoutMs, &answer) != 0 &&
        answer != 0) {
      return Delivery::Delivered;
    }
  }
  return stranger ? Delivery::Stranger : Delivery::NoWindow;
}

// Where the mutex's name lives. A private namespace whose boundary holds the user's SID can be
// created and opened only by processes whose token carries that SID: another account cannot
// squat the name there (say, with an object that denies everyone and so keeps Kestrow from
// starting). The namespace lives while a handle to it is open, so the first launch keeps its
// handle for the life of the process, as it keeps the mutex's.
Result<std::wstring> mutex_scope(const std::vector<char>& user) {
  // A call the system does not offer fails without a reason, or says it is not implemented.
  const auto not_offered = [](DWORD error) {
    return error == ERROR_SUCCESS || error == ERROR_CALL_NOT_IMPLEMENTED ||
           error == ERROR_NOT_SUPPORTED;
  };
  const std::wstring alias = to_utf16(kAppId);
  ::SetLastError(ERROR_SUCCESS);
  HANDLE boundary = ::CreateBoundaryDescriptorW(alias.c_str(), 0);
  DWORD error = ::GetLastError();
  HANDLE scope = nullptr;
  if (boundary != nullptr) {
    std::vector<char> sid = user;
    ::SetLastError(ERROR_SUCCESS);
    if (::AddSIDToBoundaryDescriptor(&boundary, static_cast<PSID>(sid.data()))) {
      ::SetLastError(ERROR_SUCCESS);
      scope = ::CreatePrivateNamespaceW(nullptr, boundary, alias.c_str());
      if (scope == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::SetLastError(ERROR_SUCCESS);
        scope = ::OpenPrivateNamespaceW(boundary, alias.c_str());
      }
    }
    error = ::GetLastError();
    ::DeleteBoundaryDescriptor(boundary);
  }
  if (scope != nullptr) return alias + L"\\";
  if (!not_offered(error)) {
    return fail("one-instance guard: private namespace: " + os_error_text(static_cast<int>(error)));
  }
  // A system without private namespaces (Wine 8): the session's Local namespace, as before. The
  // name can be taken there by another account of the same session.
  return std::wstring(L"Local\\");
}

}  // namespace

Result<bool> claim_instance() {
  const auto user = token_user(::GetCurrentProcess());
  if (!user) return fail("one-instance guard: user of this process: " + user.error());
  const auto sid = sid_text(*user);
  if (!sid) return fail("one-instance guard: user of this process: " + sid.error());
  const auto scope = mutex_scope(*user);
  if (!scope) return fail(scope.error());
  const std::wstring name = *scope + to_utf16(kAppId) + L"-" + *sid;

  const std::string message = this_hand_over();
  const auto until = std::chrono::steady_clock::now() + kWindowWait;
  Delivery last = Delivery::NoWindow;
  while (true) {
    HANDLE raw = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD created = ::GetLastError();
    if (raw == nullptr) return fail("one-instance guard: mutex: " + last_os_error());
    // The first launch keeps its handle, and with it the name, until the process ends.
    if (created != ERROR_ALREADY_EXISTS) return true;
    Handle mutex(raw);
    // Another launch holds it: hand over once its window exists. Held no longer than one
    // attempt, so that an instance that has just quit lets this launch be the first.
    last = hand_over(*user, message);
    if (last == Delivery::Delivered) return false;
    mutex.close();
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(20ms);
  }
  return fail(last == Delivery::Stranger
                  ? "one-instance guard: the running instance belongs to another user"
                  : "one-instance guard: the running instance did not answer");
}

}  // namespace kestrow::desktop
