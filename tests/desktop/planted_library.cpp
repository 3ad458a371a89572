// Stands in for a desktop library planted in the working directory: loading it leaves a mark.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_mark() {
  const char* mark = std::getenv("KESTROW_PLANTED_MARK");
  if (mark == nullptr) return;
  if (std::FILE* out = std::fopen(mark, "w")) std::fclose(out);
}

}  // namespace
