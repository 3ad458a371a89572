#pragma once

#include <string>

namespace kestrow::desktop {

// Identifies the signed-in user in the names of per-user system objects (the numeric uid).
std::string user_key();

}  // namespace kestrow::desktop
