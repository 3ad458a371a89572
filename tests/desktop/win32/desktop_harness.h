// Drives the real kestrow.exe windowed, from a Windows test program in the same Wine prefix:
// start it with the test's environment, find its main window and the controls in it, press
// buttons, send the tray icon's events as the notification area does, and wait with bounded
// polling. The window class, the tray message and the menu's command ids are the program's
// own constants (win32/main_window.h, win32/tray.h).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_home.h"

namespace kestrow::testing {

using namespace std::chrono_literals;

// Polls `done` every 10 ms until it holds or `limit` passes; the last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

// kestrow.exe beside the test programs, without KESTROW_HEADLESS, with this process's environment
// (set it with ScopedEnv before the start). Its output goes to files in `dir`. Quit when dropped,
// killed if that fails.
class DesktopProgram {
 public:
  explicit DesktopProgram(const std::filesystem::path& dir,
                          const std::vector<std::wstring>& args = {});
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  // The process's main window, once it exists (null after `limit`).
  HWND window(std::chrono::milliseconds limit = 20s);
  bool visible();
  bool minimized();
  bool foreground();
  // Waits until the window is shown (true) or hidden (false).
  bool wait_visible(bool shown, std::chrono::milliseconds limit = 10s);
  // The window's inner size (client area with any scroll bar) in physical pixels, and its DPI.
  SIZE client_size();
  UINT dpi();

  // The status view's controls, in the order Tab visits them (child windows in Z order).
  std::vector<HWND> controls();
  HWND control(int id);
  // The first control whose text is exactly `text` (null if none).
  HWND control_with_text(const std::wstring& text);
  static std::wstring text(HWND control);
  static std::wstring class_name(HWND window);
  static bool enabled(HWND control);
  // A button press as the user makes it (BM_CLICK: the button notifies the window itself).
  // Returns once the window has handled it.
  void click(HWND button);
  // WM_COMMAND with `id` sent to the main window, as a menu choice or a control notifies.
  void command(WORD id, WORD code = 0, HWND from = nullptr);

  // What the notification area sends for a left click: button down, button up, NIN_SELECT.
  // Posted, as the shell does: the click may open the menu, whose loop holds the window's thread.
  void tray_left_click();
  // A right click: WM_CONTEXTMENU (the menu opens, nothing else).
  void tray_right_click();
  // Whether the icon is in the notification area (NIM_MODIFY on it succeeds).
  bool tray_icon_exists();
  // A popup menu of this process is on screen; closes it (WM_CANCELMODE to the owner).
  bool menu_open();
  void close_menu();
  // Keys to the open menu, as the user types them (VK_DOWN, VK_RETURN ...).
  void menu_key(UINT key);
  // Opens the menu with a right click and chooses the item at `position` (0 Open, 1 Quit) with
  // the keyboard, as a user does; false when the menu did not open.
  bool choose_from_menu(int position);

  // The tray menu's Quit; then the exit status (nothing if it did not end).
  std::optional<DWORD> quit(std::chrono::milliseconds limit = 10s);
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = 20s);
  bool running();

 private:
  std::filesystem::path out_, err_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
};

// The Run value "Kestrow" of the current user, if any; and its removal.
std::optional<std::wstring> run_value();
void clear_run_value();

std::uint16_t free_port();
// The body of GET /api/local/status, asked through a Windows client ("" when none).
std::string local_status(std::uint16_t port);
// The six digits of "pending_code" in a status body, or "" when it is null.
std::string pending_code(const std::string& status);

// A test of the windowed program: a temporary home (KESTROW_HOME), a free loopback port
// (KESTROW_PORT, `port`), no Run value before and after. Only one windowed instance runs per
// user, so these tests take turns (the CTest resource lock "desktop").
class DesktopTest : public TempHome {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string log() const;
  std::filesystem::path dir(const std::string& name) const;

  std::uint16_t port = 0;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace kestrow::testing
