#pragma once

namespace kestrow {

// The headless start: assembles the runtime and serves the loopback web on this thread.
// Returns only if serving ever stops (status 0); a failed bind ends the process with 101.
int run_headless();

}  // namespace kestrow
