/*
 * Times three operations on one shared web state: beginning a pairing under its lock, and turning
 * the status read from it into JSON in two ways, once with status_json_declared and once by
 * dumping status_json_value.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/actions.h"
#include "runtime/link.h"
#include "runtime/web_state.h"

namespace kestrow {
namespace {

// Each benchmark builds its own state; the credential store sits in a fixed directory under the
// temporary directory, created if missing and reused from run to run.
SharedWebState make_state() {
  const auto dir = std::filesystem::temp_directory_path() / "kestrow-bench-runtime";
  std::filesystem::create_directories(dir);
  auto link = std::make_unique<SkeletonLink>("bench", LinkPaired{"link-1"},
                                             open_credential_store(dir / "credential.json"));
  return std::make_shared<Locked<WebState>>(WebState{UpdateStatus{"0.2.0", "linux-x86_64"}, "0.2.0",
                                                     nlohmann::json::object(), std::move(link),
                                                     false, true});
}

void BM_BeginPairingUnderLock(benchmark::State& st) {
  auto state = make_state();
  for (auto _ : st) benchmark::DoNotOptimize(begin_pairing(*state));
}
BENCHMARK(BM_BeginPairingUnderLock);

void BM_StatusJsonDeclared(benchmark::State& st) {
  // begin_pairing runs once before timing, so every timed status is read from a state where a
  // pairing was already begun.
  auto state = make_state();
  (void)begin_pairing(*state);
  for (auto _ : st) benchmark::DoNotOptimize(status_json_declared(read_status(*state)));
}
BENCHMARK(BM_StatusJsonDeclared);

void BM_StatusJsonSorted(benchmark::State& st) {
  auto state = make_state();
  (void)begin_pairing(*state);
  for (auto _ : st) benchmark::DoNotOptimize(status_json_value(read_status(*state)).dump());
}
BENCHMARK(BM_StatusJsonSorted);

}  // namespace
}  // namespace kestrow
