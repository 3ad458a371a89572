#include "main_window.h"

#include <algorithm>

#include "dpi.h"
#include "platform/os_error.h"
#include "resource.h"
#include "window_rules.h"

namespace kestrow::desktop {
namespace {

// Client area sizes in logical pixels (at kBaseDpi).
constexpr int kWidth = 520;
constexpr int kHeight = 700;
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 560;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

// The outer size whose client area is `width` × `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), kBaseDpi),
         MulDiv(height, static_cast<int>(dpi), kBaseDpi)};
  ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

UINT window_dpi(HWND window) {
  const UINT dpi = ::GetDpiForWindow(window);
  return dpi != 0 ? dpi : kBaseDpi;
}

// The work area (the screen less the task bar) of the monitor a rectangle is on.
RECT work_area(const RECT& where) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(::MonitorFromRect(&where, MONITOR_DEFAULTTONEAREST), &info)) return where;
  return info.rcWork;
}

RECT window_rect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

// Never larger than the work area: on a small or highly scaled screen the content scrolls.
SIZE fit(SIZE size, const RECT& work) {
  return {std::min<LONG>(size.cx, work.right - work.left),
          std::min<LONG>(size.cy, work.bottom - work.top)};
}

// Activation hands the keyboard focus to the window, which passes it on to its content.
void focus_window(HWND window) { ::SetForegroundWindow(window); }

// The Win32 window under the shared rules.
class Win32WindowControl final : public WindowControl {
 public:
  explicit Win32WindowControl(HWND window) : window_(window) {}

  std::optional<bool> is_minimized() override { return ::IsIconic(window_) != 0; }
  std::optional<bool> is_visible() override { return ::IsWindowVisible(window_) != 0; }
  // Restoring a window that is not minimized would show it: only a minimized one is restored.
  void unminimize() override {
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  }
  void show() override { ::ShowWindow(window_, SW_SHOW); }
  void hide() override { ::ShowWindow(window_, SW_HIDE); }
  void focus() override { focus_window(window_); }

 private:
  HWND window_;
};

}  // namespace

Result<HWND> create_main_window(WNDPROC procedure, void* param, int extra_bytes) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.cbWndExtra = extra_bytes;
  window_class.hInstance = instance;
  // The program's icon group, at the sizes the title bar and Alt+Tab want.
  window_class.hIcon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(KESTROW_ICON_GROUP), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(::LoadImageW(
      instance, MAKEINTRESOURCEW(KESTROW_ICON_GROUP), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
      ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kMainWindowClass;
  if (::RegisterClassExW(&window_class) == 0) return fail("main window class: " + last_os_error());

  const SIZE size = outer_size(kWidth, kHeight, ::GetDpiForSystem());
  HWND window =
      ::CreateWindowExW(kExStyle, kMainWindowClass, L"Kestrow", kStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, param);
  if (window == nullptr) return fail("main window: " + last_os_error());
  // The system may have placed it on a monitor with another scale, or one too small for it:
  // sized for that monitor, and moved inside its work area.
  const RECT placed = window_rect(window);
  const RECT work = work_area(placed);
  const SIZE scaled = fit(outer_size(kWidth, kHeight, window_dpi(window)), work);
  const LONG left = std::clamp(placed.left, work.left, work.right - scaled.cx);
  const LONG top = std::clamp(placed.top, work.top, work.bottom - scaled.cy);
  const RECT wanted{left, top, left + scaled.cx, top + scaled.cy};
  if (!::EqualRect(&wanted, &placed)) {
    ::SetWindowPos(window, nullptr, left, top, scaled.cx, scaled.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return window;
}

void limit_main_window(HWND window, MINMAXINFO* info) {
  const SIZE least =
      fit(outer_size(kMinWidth, kMinHeight, window_dpi(window)), work_area(window_rect(window)));
  info->ptMinTrackSize.x = least.cx;
  info->ptMinTrackSize.y = least.cy;
}

void follow_dpi_change(HWND window, const RECT& suggested) {
  const SIZE size = fit({suggested.right - suggested.left, suggested.bottom - suggested.top},
                        work_area(suggested));
  ::SetWindowPos(window, nullptr, suggested.left, suggested.top, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_main_window(HWND window) {
  if (window == nullptr) return;
  Win32WindowControl control(window);
  show_window(control);
}

void toggle_main_window(HWND window) {
  if (window == nullptr) return;
  Win32WindowControl control(window);
  toggle_window(control);
}

}  // namespace kestrow::desktop
