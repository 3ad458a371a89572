/*
 * POSIX versions of the environment and temporary-directory helpers from temp_home.h, built on
 * getenv, setenv, unsetenv and mkdtemp, plus the platform answers the tests ask for.
 */
#include <stdlib.h>

#include <cerrno>

#include "temp_home.h"

namespace kestrow::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The prior value is saved first so the destructor can put it back, or unset the name if there
  // was none.
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place; failure yields an empty path, which SetUp asserts
  // against.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

int directory_in_the_way_error() { return EISDIR; }
bool posix_file_modes() { return true; }
bool other_user_can_be_simulated() { return true; }

}  // namespace kestrow::testing
