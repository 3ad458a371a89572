#include "tray.h"

#include <shellapi.h>

#include <utility>

#include "console.h"
#include "dpi.h"
#include "platform/os_error.h"
#include "platform/utf16_win.h"
#include "resource.h"

namespace kestrow::desktop {
namespace {

constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

// The program's icon group at the notification area's size for the window's DPI.
HICON load_tray_icon(HWND window) {
  UINT dpi = ::GetDpiForWindow(window);
  if (dpi == 0) dpi = kBaseDpi;
  const int cx = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  const int cy = ::GetSystemMetricsForDpi(SM_CYSMICON, dpi);
  // The icon group holds the tray's usual sizes; the system picks the nearest.
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(KESTROW_ICON_GROUP), IMAGE_ICON, cx, cy,
                                         LR_DEFAULTCOLOR));
}

}  // namespace

Result<HMENU> create_tray_menu(const MenuLabels& labels) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return fail("tray menu: " + last_os_error());
  const std::wstring open = to_utf16(labels.open);
  const std::wstring quit = to_utf16(labels.quit);
  if (!::AppendMenuW(menu, MF_STRING, kMenuOpen, open.c_str()) ||
      !::AppendMenuW(menu, MF_STRING, kMenuQuit, quit.c_str())) {
    const std::string error = last_os_error();
    ::DestroyMenu(menu);
    return fail("tray menu: " + error);
  }
  return menu;
}

Result<TrayIcon> TrayIcon::create(HWND window, const MenuLabels& labels) {
  auto menu = create_tray_menu(labels);
  if (!menu) return fail(menu.error());
  HICON icon = load_tray_icon(window);
  if (icon == nullptr) fatal("tray icon bytes decode");
  TrayIcon tray(window, *menu, icon);
  if (auto added = tray.add(); !added) return fail(added.error());
  return tray;
}

TrayIcon::TrayIcon(TrayIcon&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      menu_(std::exchange(other.menu_, nullptr)),
      icon_(std::exchange(other.icon_, nullptr)) {}

TrayIcon::~TrayIcon() {
  remove();
  if (menu_ != nullptr) ::DestroyMenu(menu_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

Result<void> TrayIcon::add() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  ::lstrcpynW(data.szTip, L"Kestrow", ARRAYSIZE(data.szTip));
  // An icon that survived the notification area's restart is still there: adding it again
  // fails as a duplicate, and updating it keeps it.
  if (!::Shell_NotifyIconW(NIM_ADD, &data) && !::Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return fail("tray icon: the notification area refused it");
  }
  data.uVersion = NOTIFYICON_VERSION_4;
  // A notification area that is still taking the new icon in may not find it yet: asked again
  // for a short while, never settling for an older version.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::Shell_NotifyIconW(NIM_SETVERSION, &data)) return {};
    ::Sleep(20);
  }
  return fail("tray icon: the notification area refused version 4");
}

void TrayIcon::add_again() {
  if (window_ != nullptr) (void)add();
}

void TrayIcon::remove() {
  if (window_ == nullptr) return;
  NOTIFYICONDATAW data = icon_data(window_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  window_ = nullptr;
}

UINT TrayIcon::open_menu(POINT anchor) {
  if (window_ == nullptr) return 0;
  // Without the foreground the menu would not close when the user clicks elsewhere; the
  // message after it lets the menu's own loop end cleanly.
  ::SetForegroundWindow(window_);
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const BOOL chosen = ::TrackPopupMenuEx(
      menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, anchor.x,
      anchor.y, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  return static_cast<UINT>(chosen);
}

}  // namespace kestrow::desktop
