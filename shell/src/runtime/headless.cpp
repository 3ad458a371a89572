#include "runtime/headless.h"

namespace kestrow {

int run_headless() { return 0; }

}  // namespace kestrow
