// Which messages the main window acts on. Any program on the desktop can send or post to a
// window: the window acts only on its own creation, on the system's DPI notices and on the
// notifications its own controls send while they run.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace kestrow::desktop {

class MessageGuard {
 public:
  // Drops posted WM_DPICHANGED for every window of this thread and in every message loop (menus
  // and window moves run loops of their own): the system only ever sends it, and a posted one
  // is another program's, with a pointer into nowhere.
  static void drop_posted_dpi_changes();

  // Only the program's own CreateWindowExW, on this thread, once: another process can send
  // WM_NCCREATE too, with a creation pointer of its choosing.
  static bool own_creation(HWND window);

  // The room the guarded window's class keeps for the guard (cbWndExtra): the controls find it
  // through their parent.
  static constexpr int kWindowBytes = sizeof(LONG_PTR);

  // Each of `controls` (children of `window`) from now on tells the guard when its own procedure
  // runs, and calls `object_asked` first when an assistive technology asks it for its accessible
  // object (WM_GETOBJECT).
  void watch_controls(HWND window, std::span<const HWND> controls,
                      std::function<void()> object_asked = {});

  // The dialog keyboard handling runs for the message (Tab, Enter and Space among the controls).
  void dialog_keys(bool running) { dialog_keys_ = running; }

  // A WM_COMMAND that a control of `window` sent itself, on this thread: from inside its own
  // procedure (a click, a key, BM_CLICK), or Enter on the focused button from the dialog
  // keyboard handling. Posted ones, and ones sent by other programs, name no such control.
  bool from_own_control(HWND window, WPARAM wparam, LPARAM lparam);

 private:
  static LRESULT CALLBACK control_procedure(HWND control, UINT message, WPARAM wparam,
                                            LPARAM lparam);
  WNDPROC own_procedure(HWND control) const;

  std::vector<std::pair<HWND, WNDPROC>> procedures_;  // each control's own procedure
  HWND notifying_ = nullptr;                          // the control whose own procedure runs
  std::function<void()> object_asked_;
  bool dialog_keys_ = false;
};

}  // namespace kestrow::desktop
