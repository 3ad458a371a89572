#pragma once

namespace kestrow {

// The windowed start: loads the desktop shell and runs it. Returns the exit status.
int run_windowed(bool minimized);

}  // namespace kestrow
