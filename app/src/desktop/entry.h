// The one entry point of the desktop shell library, looked up by the program at run time.
#pragma once

extern "C" {

// Runs the windowed start with the program's command line. Returns the exit status.
using KestrowDesktopRun = int (*)(int argc, const char* const* argv, int minimized);
inline constexpr char kKestrowDesktopRunSymbol[] = "kestrow_desktop_run";
}
