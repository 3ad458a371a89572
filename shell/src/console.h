// Whole lines to standard output or standard error, flushed at once. A closed or broken
// stream is ignored: the program goes on without it.
#pragma once

#include <cstdio>
#include <string_view>

namespace kestrow {

void print_line(std::FILE* stream, std::string_view text);

// Ends the process at once with the message on standard error.
[[noreturn]] void fatal(std::string_view message, int status = 101);

}  // namespace kestrow
