// A private temporary directory for one test, removed afterwards, plus environment helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrow::testing {

// Sets (or unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Gives each test a fresh directory: `home()` for Kestrow's files (KESTROW_HOME points at it)
// and a separate XDG_DATA_HOME so the sealing key is the test's own.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A new, empty directory private to the test (under the system's temporary directory).
std::filesystem::path make_temp_dir();

// What differs between the platforms the tests run on.
// The OS error code for a file operation that meets a directory where a file should be.
int directory_in_the_way_error();
// Whether files carry POSIX permission bits (the program creates its files 0600).
bool posix_file_modes();
// Whether a test can seal as another OS user (the POSIX sealing key lives under
// XDG_DATA_HOME; the Windows data-protection key belongs to the signed-in user).
bool other_user_can_be_simulated();

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);
// The names in `dir` that begin with `prefix`, such as temporary files left behind.
std::vector<std::string> names_starting_with(const std::filesystem::path& dir,
                                             const std::string& prefix);

}  // namespace kestrow::testing
