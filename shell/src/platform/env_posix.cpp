/*
 * Returns an environment variable through getenv, only when it is set and valid UTF-8.
 */
#include <cstdlib>

#include "platform/env.h"
#include "utf8.h"

namespace kestrow {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace kestrow
