#include <cstring>

#include "headless.h"
#include "platform/env.h"
#include "program_info.h"
#include "windowed.h"

int main(int argc, char** argv) {
  // Asked for the usage or the version: answered before either start mode runs anything.
  if (const auto request = kestrow::info_request(argc, argv)) return kestrow::show_info(*request);

  // Decided before anything else runs, window system included.
  const auto headless = kestrow::env_var("KESTROW_HEADLESS");
  if (headless && *headless == "1") return kestrow::run_headless();

  bool minimized = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minimized") == 0) {
      minimized = true;
      break;
    }
  }
  return kestrow::run_windowed(argc, argv, minimized);
}
