// Stands in for a planted desktop or page library: loading it leaves a mark, and it has neither
// library's entry point.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_mark() {
  const char* mark = std::getenv("KESTROW_PLANTED_MARK");
  if (mark == nullptr) return;
  if (std::FILE* out = std::fopen(mark, "w")) std::fclose(out);
}

}  // namespace
