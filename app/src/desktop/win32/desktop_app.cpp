#include "win32/desktop_app.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "autostart.h"
#include "commands.h"
#include "launch_messages.h"
#include "menu_labels.h"
#include "startup.h"
#include "win32/main_window.h"
#include "win32/single_instance.h"
#include "win32/status_view.h"
#include "win32/tray.h"

namespace kestrow::desktop {
namespace {

// Posted once the message loop runs: the start-up procedure.
constexpr UINT kStartMessage = WM_APP + 2;
// Posted by a hand-over: the later launch need not wait while the window is shown.
constexpr UINT kShowMessage = WM_APP + 3;

[[noreturn]] void fail_shell(const std::string& error) { fail_to_run(error); }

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
        taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {
    commands_.autostart = autostart_.get();
    commands_.exit_app = [this] { quit(); };
  }

  void build() {
    auto window = create_main_window(&DesktopApp::procedure, this);
    if (!window) fail_shell(window.error());
    window_ = *window;
    ::PostMessageW(window_, kStartMessage, 0, 0);
  }

  int run() {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Tab, Enter and Space among the window's controls, as in a dialog.
      if (::IsDialogMessageW(window_, &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<DesktopApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (view_ && message != WM_DPICHANGED) {
      LRESULT result = 0;
      if (view_->handle(message, wparam, lparam, &result)) return result;
    }
    switch (message) {
      case kStartMessage:
        start();
        return 0;
      case kShowMessage:
        show_main_window(window);
        return 0;
      case WM_CLOSE:
        // Closing only hides: the tray and the runtime live on.
        ::ShowWindow(window, SW_HIDE);
        return 0;
      case WM_GETMINMAXINFO:
        limit_main_window(window, reinterpret_cast<MINMAXINFO*>(lparam));
        return 0;
      case WM_DPICHANGED: {
        // The view takes its new fonts first, then lays out for the new size.
        LRESULT ignored = 0;
        if (view_) view_->handle(message, wparam, lparam, &ignored);
        follow_dpi_change(window, *reinterpret_cast<const RECT*>(lparam));
        return 0;
      }
      case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data == nullptr || data->dwData != kHandOverTag) return FALSE;
        // Another launch of this user: its arguments and directory change nothing here.
        ::PostMessageW(window, kShowMessage, 0, 0);
        return TRUE;
      }
      case kTrayMessage:
        tray_event(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
      case WM_COMMAND:
        if (lparam == 0 && LOWORD(wparam) == kMenuOpen) {
          show_main_window(window);
          return 0;
        }
        if (lparam == 0 && LOWORD(wparam) == kMenuQuit) {
          quit();
          return 0;
        }
        break;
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
    auto state = start_desktop(*autostart_, minimized_);
    if (!state) fail_shell(state.error());
    state_ = std::move(*state);
    commands_.state = state_.get();
    view_ = StatusView::create(window_, commands_);

    auto tray = TrayIcon::create(window_, menu_labels());
    if (!tray) fail_shell(tray.error());
    tray_.emplace(std::move(*tray));
    if (!minimized_) show_main_window(window_);
  }

  // A left click is reported twice (the release, then NIN_SELECT); it toggles once. The menu
  // opens on the left click too, and on the right one (WM_CONTEXTMENU).
  void tray_event(UINT event, POINT anchor) {
    if (!tray_) return;
    if (event == NIN_SELECT) {
      toggle_main_window(window_);
      tray_->open_menu(anchor);
    } else if (event == WM_CONTEXTMENU) {
      tray_->open_menu(anchor);
    }
  }

  void quit() {
    if (tray_) tray_->remove();
    ::PostQuitMessage(0);
  }

  bool minimized_;
  std::unique_ptr<AutostartControl> autostart_;
  UINT taskbar_created_;
  HWND window_ = nullptr;
  std::unique_ptr<DesktopState> state_;
  CommandContext commands_;
  std::unique_ptr<StatusView> view_;
  std::optional<TrayIcon> tray_;
};

}  // namespace

void run_shell(bool minimized) {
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
