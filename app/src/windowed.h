#pragma once

namespace kestrow {

// The windowed start: settles the one instance, then loads the desktop shell and runs it with
// the program's command line. Returns the exit status.
int run_windowed(int argc, const char* const* argv, bool minimized);

}  // namespace kestrow
