// Start at sign-in for the current user, launching the program hidden in the tray
// ("--minimized"). One implementation per platform.
#pragma once

#include <filesystem>
#include <memory>

#include "shell_settings.h"

namespace kestrow::desktop {

// `program` is the absolute path of the executable the registration launches.
std::unique_ptr<AutostartControl> make_autostart(const std::filesystem::path& program);

}  // namespace kestrow::desktop
