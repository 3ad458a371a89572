#pragma once

#include <cstdint>

namespace kestrow {

// The operating-system identifier of the current process.
std::uint64_t process_id();

// Libraries loaded from here on come from the system's own folders only, never from the program's
// folder or the working directory. Called first thing in main.
void system_libraries_only();

}  // namespace kestrow
