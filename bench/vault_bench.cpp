#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "vault/seal.h"

namespace {

// Seal and unseal one 64-byte token, reading the per-user key from disk each time as the
// program does; the key lives in a private temporary data directory.
void BM_SealUnsealToken(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "kestrow-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const char* old = ::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

  const std::string token(64, 'k');
  for (auto _ : state) {
    auto blob = kestrow::seal(token);
    if (!blob) {
      state.SkipWithError("seal failed");
      break;
    }
    auto plain = kestrow::unseal(*blob);
    benchmark::DoNotOptimize(plain);
  }

  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SealUnsealToken);

}  // namespace
