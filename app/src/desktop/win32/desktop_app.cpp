#include "desktop_app.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <ntsecapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "autostart.h"
#include "commands.h"
#include "dpi.h"
#include "launch_messages.h"
#include "main_window.h"
#include "menu_labels.h"
#include "message_guard.h"
#include "platform/os_error.h"
#include "single_instance.h"
#include "startup.h"
#include "status_window.h"
#include "tray.h"
#include "vault/home.h"

namespace kestrow::desktop {
namespace {

// Posted once the message loop runs: the start-up procedure.
constexpr UINT kStartMessage = WM_APP + 2;
// Posted by a hand-over: the later launch need not wait while the window is shown.
constexpr UINT kShowMessage = WM_APP + 3;
// The runtime's executor tick and update re-check run from this window's timer, not on a thread
// of their own.
constexpr UINT_PTR kLoopsTimer = 0x4B4C;
// Both carry this process's cookie in lParam: any program on the desktop can post to the window,
// and only the program's own messages are acted on.
LPARAM random_cookie() {
  LPARAM cookie = 0;
  // The system's generator does not fail on a working system; a zero cookie would still leave
  // start-up to run once.
  (void)::RtlGenRandom(&cookie, sizeof cookie);
  return cookie;
}

// The DPIs Windows gives a monitor (100 % to 1000 %).
constexpr UINT kLeastDpi = kBaseDpi;
constexpr UINT kMostDpi = 960;

[[noreturn]] void fail_desktop(const std::string& error) { fail_to_run(error); }

std::filesystem::path program_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

class DesktopApp {
 public:
  explicit DesktopApp(bool minimized)
      : minimized_(minimized),
        autostart_(make_autostart(program_path())),
        taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")),
        cookie_(random_cookie()) {
    commands_.autostart = autostart_.get();
    commands_.exit_app = [this] { quit(); };
  }

  void build() {
    auto window = create_main_window(&DesktopApp::procedure, this, MessageGuard::kWindowBytes);
    if (!window) fail_desktop(window.error());
    window_ = *window;
    MessageGuard::drop_posted_dpi_changes();
    ::PostMessageW(window_, kStartMessage, 0, cookie_);
  }

  int run() {
    MSG message{};
    while (true) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) break;
      if (got == -1) {
        // A message that could not be received (another program's oversized one): the loop
        // goes on with the next.
        note_loop_error();
        continue;
      }
      // Tab, Enter and Space among the window's controls, as in a dialog. Enter on a push button
      // reaches the window from here, on the button's behalf.
      guard_.dialog_keys(message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST);
      const bool handled = ::IsDialogMessageW(window_, &message) != FALSE;
      guard_.dialog_keys(false);
      if (handled) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      if (!MessageGuard::own_creation(window)) return FALSE;
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<DesktopApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND && !guard_.from_own_control(window_, wparam, lparam)) return 0;
    if (view_ && message != WM_DPICHANGED) {
      LRESULT result = 0;
      if (view_->handle(message, wparam, lparam, &result)) return result;
    }
    switch (message) {
      case kStartMessage:
        if (lparam == cookie_ && !started_) {
          started_ = true;
          start();
        }
        return 0;
      case kShowMessage:
        if (lparam == cookie_) show_main_window(window);
        return 0;
      case WM_TIMER:
        if (wparam != kLoopsTimer) break;
        // Anyone may post a WM_TIMER: a pass runs only when it is due.
        run_loops();
        return 0;
      case WM_CLOSE:
        // Closing only hides: the tray and the runtime live on.
        ::ShowWindow(window, SW_HIDE);
        return 0;
      case WM_GETMINMAXINFO:
        limit_main_window(window, reinterpret_cast<MINMAXINFO*>(lparam));
        return 0;
      case WM_DPICHANGED: {
        // Only the system's notice: both words name the window's own DPI, as far as Windows
        // scales a monitor.
        const UINT dpi = std::clamp(::GetDpiForWindow(window), kLeastDpi, kMostDpi);
        if (LOWORD(wparam) != dpi || HIWORD(wparam) != dpi) return 0;
        // The view takes its new fonts first, then lays out for the new size.
        LRESULT ignored = 0;
        if (view_) view_->handle(message, wparam, lparam, &ignored);
        // The suggested place is a pointer, read only when this thread sent the notice: one sent
        // by another thread may come from another process, whose pointer means nothing here.
        if (lparam != 0 && !::InSendMessage()) {
          follow_dpi_change(window, *reinterpret_cast<const RECT*>(lparam));
        }
        return 0;
      }
      case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data == nullptr || data->dwData != kHandOverTag) return FALSE;
        // Another launch of this user: its arguments and directory change nothing here.
        ::PostMessageW(window, kShowMessage, 0, cookie_);
        return TRUE;
      }
      case kTrayMessage:
        tray_event(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
      default:
        if (message == taskbar_created_ && taskbar_created_ != 0) {
          if (tray_) tray_->add_again();
          return 0;
        }
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void start() {
    auto state = start_desktop(*autostart_, minimized_, LoopsOn::caller);
    if (!state) fail_desktop(state.error());
    state_ = std::move(*state);
    run_loops();
    commands_.state = state_.get();
    view_ = StatusWindow::create(window_, commands_);
    guard_.watch_controls(window_, view_->controls(), [this] { view_->accessibility_asked(); });

    auto tray = TrayIcon::create(window_, menu_labels(environment_language()));
    if (!tray) fail_desktop(tray.error());
    tray_.emplace(std::move(*tray));
    if (!minimized_) show_main_window(window_);
  }

  // A left click is reported twice (the release, then NIN_SELECT); it toggles once. The menu
  // opens on the left click too, and on the right one (WM_CONTEXTMENU).
  void tray_event(UINT event, POINT anchor) {
    if (!tray_) return;
    if (event == NIN_SELECT) {
      toggle_main_window(window_);
      menu_choice(tray_->open_menu(anchor));
    } else if (event == WM_CONTEXTMENU) {
      menu_choice(tray_->open_menu(anchor));
    }
  }

  void menu_choice(UINT id) {
    if (id == kMenuOpen) {
      show_main_window(window_);
    } else if (id == kMenuQuit) {
      quit();
    }
  }

  // Runs the passes that are due and sets the timer for the next one; one-shot, so each pass is
  // timed from the end of the one before, as on a thread of their own.
  void run_loops() {
    if (!state_ || !state_->runtime.loops) return;
    RuntimeLoops& loops = *state_->runtime.loops;
    loops.run_due();
    const auto due = loops.next_due();
    if (!due) {
      ::KillTimer(window_, kLoopsTimer);
      return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), USER_TIMER_MINIMUM,
                                                               USER_TIMER_MAXIMUM);
    ::SetTimer(window_, kLoopsTimer, static_cast<UINT>(ms), nullptr);
  }

  // Logged once: a sender that keeps failing must not fill the log.
  void note_loop_error() {
    const std::string error = last_os_error();
    if (loop_error_logged_ || !state_) return;
    loop_error_logged_ = true;
    append_log(state_->runtime.home, "debug message loop: " + error);
  }

  void quit() {
    if (tray_) tray_->remove();
    ::PostQuitMessage(0);
  }

  bool minimized_;
  std::unique_ptr<AutostartControl> autostart_;
  UINT taskbar_created_;
  LPARAM cookie_;
  bool started_ = false;
  MessageGuard guard_;
  bool loop_error_logged_ = false;
  HWND window_ = nullptr;
  std::unique_ptr<DesktopState> state_;
  CommandContext commands_;
  std::unique_ptr<StatusWindow> view_;
  std::optional<TrayIcon> tray_;
};

}  // namespace

void run_desktop(bool minimized) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  DesktopApp app(minimized);
  app.build();
  const int status = app.run();
  // Nothing is taken apart: the runtime's threads are detached and end with the process.
  (void)std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace kestrow::desktop
