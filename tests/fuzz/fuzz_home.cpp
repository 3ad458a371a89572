/*
 * Creates one scratch tree per process, under /dev/shm when present or else the temporary
 * directory, and points KESTROW_HOME and XDG_DATA_HOME at its home and data folders. fuzz_home
 * builds it once and returns the same path after that; put_file replaces a file's bytes and aborts
 * on a failed write.
 */
#include "fuzz_home.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace kestrow::fuzz {
namespace {

namespace fs = std::filesystem;

struct Home {
  Home() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kestrow-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root = pattern;
    home = root / "home";
    fs::create_directories(home);
    fs::create_directories(root / "data");
    ::setenv("KESTROW_HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  fs::path home;
};

}  // namespace

const fs::path& fuzz_home() {
  // A function-local static is built on first call only and removed at normal exit.
  static const Home home;
  return home.home;
}

void put_file(const fs::path& file, const uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace kestrow::fuzz
