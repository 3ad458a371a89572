#pragma once

#include <cstdint>

namespace kestrow {

// The operating-system identifier of the current process.
std::uint64_t process_id();

}  // namespace kestrow
