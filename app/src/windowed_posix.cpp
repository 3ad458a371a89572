// The windowed start loads the desktop shell library at run time, so the program itself links
// no GUI toolkit and a headless process never maps one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/qt/entry.h"
#include "launch_messages.h"
#include "single_instance.h"
#include "windowed.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using desktop::fail_to_run;

constexpr char kLibrary[] = "libkestrow_desktop.so";

// Beside the program (build tree), else ../lib/kestrow (installed layout). Without a readable
// program path, the install location the build was made for: never the working directory.
fs::path library_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return fs::path(KESTROW_DESKTOP_LIBRARY_DIR) / kLibrary;
  fs::path beside = exe.parent_path() / kLibrary;
  if (fs::exists(beside, ec)) return beside;
  return exe.parent_path() / ".." / "lib" / "kestrow" / kLibrary;
}

std::string working_dir() {
  std::error_code ec;
  const fs::path dir = fs::current_path(ec);
  return ec ? std::string() : dir.string();
}

}  // namespace

int run_windowed(int argc, const char* const* argv, bool minimized) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto instance = claim_instance(arguments, working_dir());
  if (!instance) fail_to_run(instance.error());
  if (!*instance) return 0;  // the running instance shows its window

  const fs::path library = library_path();
  std::error_code ec;
  if (!fs::is_regular_file(library, ec))
    fail_to_run("desktop shell not found at " + library.string());
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) fail_to_run(::dlerror());
  auto* entry = reinterpret_cast<KestrowDesktopRun>(::dlsym(handle, kKestrowDesktopRunSymbol));
  if (entry == nullptr) fail_to_run(::dlerror());

  const int status = entry(argc, argv, minimized ? 1 : 0, **instance);
  // Background threads are detached and never joined: end here without running static
  // destructors underneath them.
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrow
