#include <unistd.h>

#include "platform/process.h"

namespace kestrow {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace kestrow
