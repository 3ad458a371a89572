/*
 * Gives the real user id in decimal: uid 1000 becomes "1000".
 */
#include <unistd.h>

#include "user_key.h"

namespace kestrow::desktop {

std::string user_key() { return std::to_string(::getuid()); }

}  // namespace kestrow::desktop
