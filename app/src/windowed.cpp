#include "windowed.h"

#include <cstdio>

namespace kestrow {

int run_windowed(bool /*minimized*/) {
  std::fputs(
      "kestrow: this build has no desktop shell; set KESTROW_HEADLESS=1 for the headless start\n",
      stderr);
  return 2;
}

}  // namespace kestrow
