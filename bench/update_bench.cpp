/*
 * Times read_manifest on a fixed manifest written to release/latest.json inside a fresh temporary
 * home directory, which is removed afterwards. The manifest has two platform entries, one with a
 * null signature, and a rollback section.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "update.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({
  "version": "0.3.0",
  "notes": "Fixes the tray menu on some desktops and speeds up start-up.",
  "pub_date": "2024-05-01T10:00:00Z",
  "min_supported_version": "0.1.0",
  "platforms": {
    "windows-x86_64": {
      "url": "https://releases.example.invalid/kestrow/0.3.0/kestrow-0.3.0-windows-x86_64.zip",
      "signature": "hAqSsmv8BZ2Leg5fgp1oLKQsBuslItjHDIzYlPcAXGOatqJ1Lv3SDX8D8scfPer9"
    },
    "linux-x86_64": {
      "url": "https://releases.example.invalid/kestrow/0.3.0/kestrow-0.3.0-linux-x86_64.tar.gz",
      "signature": null
    }
  },
  "rollback": {
    "version": "0.2.0",
    "platforms": {
      "windows-x86_64": {
        "url": "https://releases.example.invalid/kestrow/0.2.0/kestrow-0.2.0-windows-x86_64.zip"
      }
    }
  }
}
)";

void BM_ReadManifest(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "kestrow-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl then names the directory it created; if it
  // fails, the benchmark is skipped and nothing is written.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path home = tmpl;
  fs::create_directories(home / "release");
  std::ofstream(home / "release" / "latest.json", std::ios::binary) << kManifest;

  for (auto _ : state) {
    auto manifest = kestrow::read_manifest(home);
    // A refused manifest stops the loop and marks the run as skipped; the home directory is still
    // removed after the loop.
    if (!manifest) {
      state.SkipWithError("manifest refused");
      break;
    }
    benchmark::DoNotOptimize(manifest);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_ReadManifest);

}  // namespace
