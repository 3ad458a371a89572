#pragma once

#include <chrono>
#include <cstdint>

namespace kestrow {

// Whole seconds since the Unix epoch; a clock set before 1970 reads as 0.
inline std::int64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace kestrow
