// The shell settings file as found on disk, and the round trip of what was read.
#include <cstdint>
#include <cstdlib>

#include "fuzz_home.h"
#include "shell_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kestrow;
  const auto& home = fuzz::fuzz_home();
  fuzz::put_file(home / "shell-state.json", data, size);
  const ShellSettings settings = load_shell_settings(home);
  if (!save_shell_settings(settings, home)) std::abort();
  if (load_shell_settings(home).autostart_decided != settings.autostart_decided) std::abort();
  return 0;
}
