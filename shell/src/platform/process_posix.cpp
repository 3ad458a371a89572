#include <unistd.h>

#include "platform/process.h"

namespace kestrow {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

// The dynamic loader looks in neither the program's folder nor the working directory unless told
// to; the desktop library is loaded by its full path.
void system_libraries_only() {}

}  // namespace kestrow
