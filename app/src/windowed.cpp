// The windowed start loads the desktop shell library at run time, so the program itself links
// no GUI toolkit and a headless process never maps one.
#include "windowed.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "console.h"
#include "desktop/entry.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

constexpr char kLibrary[] = "libkestrow_desktop.so";

[[noreturn]] void fail_to_load(const char* error) {
  fatal(std::string("error while running Kestrow: ") + (error != nullptr ? error : "unknown"));
}

// Next to the program (build tree), else ../lib/kestrow (installed layout).
fs::path library_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : exe.parent_path();
  fs::path beside = dir / kLibrary;
  if (fs::exists(beside, ec)) return beside;
  return dir / ".." / "lib" / "kestrow" / kLibrary;
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

int run_windowed(bool minimized) {
  void* library = ::dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail_to_load(::dlerror());
  auto* entry = reinterpret_cast<KestrowDesktopRun>(::dlsym(library, kKestrowDesktopRunSymbol));
  if (entry == nullptr) fail_to_load(::dlerror());

  const std::vector<std::string> args = command_line();
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  const int status = entry(static_cast<int>(argv.size()), argv.data(), minimized ? 1 : 0);
  // Background threads are detached and never joined: end here without running static
  // destructors underneath them.
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrow
