// The Windows build carries no desktop shell (there is no Windows build of its toolkit here):
// the windowed start fails the way a shell that cannot be built does.
#include "console.h"
#include "windowed.h"

namespace kestrow {

int run_windowed(int /*argc*/, const char* const* /*argv*/, bool /*minimized*/) {
  fatal(
      "error while running Kestrow: this build has no desktop shell; set KESTROW_HEADLESS=1 for "
      "the headless start",
      101);
}

}  // namespace kestrow
