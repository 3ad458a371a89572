// The Win32 shell (win32/): the window, the tray and the one-instance guard on Windows. It
// includes Win32, the desktop's shared parts and the core; never qt/ nor Qt.
//
// The windowed start on Windows: the main window, the tray, the status view over the commands
// and the start-up procedure, on one Win32 message loop.
#pragma once

namespace kestrow::desktop {

// Builds the shell and runs its message loop; ends the process when the loop ends. Called once
// this launch holds the one-instance guard.
[[noreturn]] void run_desktop(bool minimized);

}  // namespace kestrow::desktop
