#pragma once

#include <string_view>

namespace kestrow {

// The platform key of this build, carried by the update status.
std::string_view platform_key();

}  // namespace kestrow
