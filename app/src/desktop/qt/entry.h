// The one entry point of the desktop shell library, looked up by the program at run time.
#pragma once

extern "C" {

// Runs the windowed start with the program's command line and the listening socket of the
// one-instance guard, which the shell serves from then on. Returns the exit status.
using KestrowDesktopRun = int (*)(int argc, const char* const* argv, int minimized,
                                  int instance_socket);
inline constexpr char kKestrowDesktopRunSymbol[] = "kestrow_desktop_run";
}
