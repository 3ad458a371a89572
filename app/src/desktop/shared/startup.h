// The part of the windowed start-up that needs no toolkit, shared by every desktop shell so
// that their start-ups cannot drift apart: runtime, first log line, settings, start at sign-in
// and the local web server thread, in that order. The shell then creates its tray and shows
// the window.
#pragma once

#include <memory>

#include "desktop_state.h"
#include "result.h"
#include "shell_settings.h"

namespace kestrow::desktop {

// Runs on the event-loop thread once the loop is ready. Fails only when the local web server's
// thread cannot be created, which ends the process.
Result<std::unique_ptr<DesktopState>> start_desktop(AutostartControl& autostart, bool minimized);

}  // namespace kestrow::desktop
