// The windowed start on Windows: the one-instance guard first, then the Win32 desktop shell.
#include "desktop/win32/desktop_app.h"
#include "desktop/win32/single_instance.h"
#include "launch_messages.h"
#include "windowed.h"

namespace kestrow {

int run_windowed(int /*argc*/, const char* const* /*argv*/, bool minimized) {
  const auto first = desktop::claim_instance();
  if (!first) desktop::fail_to_run(first.error());
  // A running instance of this user took the hand-over: nothing else happens here.
  if (!*first) return 0;
  desktop::run_desktop(minimized);
}

}  // namespace kestrow
