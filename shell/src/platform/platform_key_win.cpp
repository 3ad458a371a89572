/*
 * Gives the fixed platform key of this Windows x86-64 build.
 */
#include "platform/platform_key.h"

namespace kestrow {

std::string_view platform_key() { return "windows-x86_64"; }

}  // namespace kestrow
