// What the desktop shell keeps for the life of the process once start-up has run.
#pragma once

#include "locked.h"
#include "runtime/assembly.h"
#include "shell_settings.h"

namespace kestrow::desktop {

struct DesktopState {
  RuntimeHandle runtime;
  Locked<ShellSettings> settings;  // the settings lock
};

}  // namespace kestrow::desktop
