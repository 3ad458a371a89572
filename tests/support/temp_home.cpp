#include "temp_home.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace kestrow::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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

void TempHome::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  env_.push_back(std::make_unique<ScopedEnv>("KESTROW_HOME", home_.string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ / "data").string()));
}

void TempHome::TearDown() {
  env_.clear();
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kestrow::testing
