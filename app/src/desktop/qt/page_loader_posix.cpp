/*
 * Finds the page library in the same directory as the loaded file that holds this code, opens it,
 * and returns its creation entry point, or a failure carrying the loader's message.
 */
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "page_loader.h"

namespace kestrow::desktop {
namespace {

constexpr char kLibrary[] = "libkestrow_page.so";

std::string load_error() {
  const char* error = ::dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace

Result<KestrowPageCreate> load_page_library() {
  // The desktop library's own file names the directory: never a search path.
  Dl_info self{};
  // dladdr on a function of this file yields the path of the file that contains it; a missing or
  // relative path is refused, so the working directory never decides which library loads.
  if (::dladdr(reinterpret_cast<const void*>(&load_page_library), &self) == 0 ||
      self.dli_fname == nullptr || self.dli_fname[0] != '/') {
    return fail("page library: cannot find the desktop library's directory");
  }
  const std::filesystem::path path = std::filesystem::path(self.dli_fname).parent_path() / kLibrary;
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail("page library: " + load_error());
  auto* create = reinterpret_cast<KestrowPageCreate>(::dlsym(handle, kKestrowPageCreateSymbol));
  if (create == nullptr) return fail("page library: " + load_error());
  return create;
}

}  // namespace kestrow::desktop
