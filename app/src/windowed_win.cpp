// The windowed start on Windows: the one-instance guard first, then the Win32 desktop shell.
#include "desktop/desktop_app_win.h"
#include "desktop/launch_messages.h"
#include "desktop/single_instance_win.h"
#include "windowed.h"

namespace kestrow {

int run_windowed(int /*argc*/, const char* const* /*argv*/, bool minimized) {
  const auto first = desktop::claim_instance();
  if (!first) desktop::fail_to_run(first.error());
  // A running instance of this user took the hand-over: nothing else happens here.
  if (!*first) return 0;
  desktop::run_shell(minimized);
}

}  // namespace kestrow
