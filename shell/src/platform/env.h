#pragma once

#include <optional>
#include <string>

namespace kestrow {

// The value of an environment variable when it is present and valid UTF-8
// (an empty value counts as set); nothing otherwise.
std::optional<std::string> env_var(const char* name);

}  // namespace kestrow
