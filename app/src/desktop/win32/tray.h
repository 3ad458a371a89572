// The tray icon and its two-item menu on Windows, in the notification area of the shell.
#pragma once

#include <windows.h>

#include "menu_labels.h"
#include "result.h"

namespace kestrow::desktop {

// The message the icon's events come back to the main window with (NOTIFYICON_VERSION_4: the
// event in the low word of lParam, the anchor point in wParam). Fixed, so that tests can send
// what the notification area sends.
inline constexpr UINT kTrayMessage = WM_APP + 1;
// The menu items' command ids, returned by `open_menu`.
inline constexpr WORD kMenuOpen = 0x7F01;
inline constexpr WORD kMenuQuit = 0x7F02;

// The two items, in this order, with the given labels.
Result<HMENU> create_tray_menu(const MenuLabels& labels);

class TrayIcon {
 public:
  // Adds the icon, owned by `window`, with the menu of `labels`.
  static Result<TrayIcon> create(HWND window, const MenuLabels& labels);
  TrayIcon(TrayIcon&& other) noexcept;
  TrayIcon& operator=(TrayIcon&&) = delete;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // The notification area came back (TaskbarCreated): the icon goes into it again.
  void add_again();
  // Takes the icon out of the notification area.
  void remove();
  // Opens the menu at `anchor` until the user chooses or clicks elsewhere; the chosen item's id,
  // 0 for none. The choice comes back here, never as a window message that others could send.
  UINT open_menu(POINT anchor);

 private:
  TrayIcon(HWND window, HMENU menu, HICON icon) : window_(window), menu_(menu), icon_(icon) {}
  Result<void> add();

  HWND window_;
  HMENU menu_;
  HICON icon_;
};

}  // namespace kestrow::desktop
