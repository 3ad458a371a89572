// --help and --version on standard output.
#include <cstdio>

#include "console.h"
#include "program_info.h"

namespace kestrow {

int show_info(InfoRequest request) {
  std::string text = request == InfoRequest::kVersion ? version_text() : help_text("$HOME/kestrow");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  print_line(stdout, text);
  return 0;
}

}  // namespace kestrow
