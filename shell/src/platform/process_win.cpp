#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/process.h"

namespace kestrow {
namespace {

// The C runtime opens standard output and standard error in text mode, which would turn each
// line feed into CR LF. Lines go out byte for byte as on every other platform: switched to
// binary mode once, before main, in the file that every program of the core links.
struct BinaryStandardStreams {
  BinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};
const BinaryStandardStreams binary_standard_streams;

}  // namespace

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

// The libraries the program imports are loaded before main, and are all ones the system keeps to
// its own folder; the others it needs are loaded later, by name, and would otherwise be looked
// for beside the program first.
void system_libraries_only() { (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace kestrow
