#include "console.h"

#include <cstdlib>
#include <string>

namespace kestrow {

void print_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  std::clearerr(stream);
}

void fatal(std::string_view message, int status) {
  print_line(stderr, message);
  std::fflush(nullptr);
  // Detached threads are still running: end without running static destructors under them.
  std::_Exit(status);
}

}  // namespace kestrow
