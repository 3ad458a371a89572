/*
 * Implements the per-test fixture and the file helpers the tests share. SetUp makes a fresh root,
 * puts home under it, and points KESTROW_HOME and XDG_DATA_HOME inside that root through ScopedEnv
 * objects held in env_. TearDown restores the environment first, then gives the owner full access
 * to the root so that remove_all can delete it.
 */
#include "temp_home.h"

#include <fstream>
#include <sstream>

namespace kestrow::testing {

void TempHome::SetUp() {
  root_ = make_temp_dir();
  // An empty path means make_temp_dir failed; ASSERT_FALSE returns from SetUp and the test body
  // does not run.
  ASSERT_FALSE(root_.empty());
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  env_.push_back(std::make_unique<ScopedEnv>("KESTROW_HOME", home_.string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ / "data").string()));
}

void TempHome::TearDown() {
  env_.clear();
  std::error_code ec;
  // Errors here are ignored, so cleanup never throws.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> names_starting_with(const std::filesystem::path& dir,
                                             const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable dir yields no names instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

}  // namespace kestrow::testing
