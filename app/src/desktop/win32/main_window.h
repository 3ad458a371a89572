// The one main window on Windows: its class, its size in logical pixels scaled to the monitor,
// and the two ways the shell shows it. Closing it only hides it (the shell's window procedure).
#pragma once

#include <windows.h>

#include "result.h"

namespace kestrow::desktop {

// The window class of the main window. A later launch finds the running instance's window by
// it, and so do the tests.
inline constexpr wchar_t kMainWindowClass[] = L"app.kestrow.Kestrow.Main";

// Registers the class and creates the window hidden, with the program's icon. `procedure`
// receives `param` as the creation parameter (WM_NCCREATE); the window keeps `extra_bytes` of
// its own (cbWndExtra).
Result<HWND> create_main_window(WNDPROC procedure, void* param, int extra_bytes);

// The smallest window for the window's DPI, for WM_GETMINMAXINFO.
void limit_main_window(HWND window, MINMAXINFO* info);
// Takes the size and place the system suggests after a DPI change (WM_DPICHANGED).
void follow_dpi_change(HWND window, const RECT& suggested);

// Leave the minimized state, become visible, take the focus.
void show_main_window(HWND window);
// The tray's left click: restore a minimized window, hide a visible one, show a hidden one.
void toggle_main_window(HWND window);

}  // namespace kestrow::desktop
