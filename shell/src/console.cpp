#include "console.h"

#include <cstdlib>
#include <string>

namespace kestrow {

void print_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  // A closed or broken stream is not an error for the program: the line is simply lost.
  (void)std::fwrite(line.data(), 1, line.size(), stream);
  (void)std::fflush(stream);
  std::clearerr(stream);
}

void fatal(std::string_view message, int status) {
  print_line(stderr, message);
  (void)std::fflush(nullptr);
  // Detached threads are still running: end without running static destructors under them.
  std::_Exit(status);
}

}  // namespace kestrow
