#!/usr/bin/env bash
# Installs, builds and runs every test: the full build (desktop shell included, Release as the
# README's Install commands build it, and the package from it), the core again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests under
# ThreadSanitizer, then the Windows build under Wine. Warnings are errors in every build here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

build() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DKESTROW_WERROR=ON "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

echo "== format check"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || true)
if [ -n "$files" ]; then
  clang-format --dry-run --Werror $files
fi

echo "== full build (Release) and tests, the package's among them"
build build -DCMAKE_BUILD_TYPE=Release -DKESTROW_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== static analysis (clang-tidy, cppcheck)"
"$root/scripts/lint.sh" build

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DKESTROW_DESKTOP=OFF -DKESTROW_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 300 -L 'core|e2e')

echo "== concurrency tests under ThreadSanitizer"
build build-tsan -DKESTROW_DESKTOP=OFF -DKESTROW_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 300 -L concurrency)

echo "== fuzzing, short bounded runs"
"$root/scripts/fuzz.sh" short

echo "== Windows build (mingw-w64) and its tests under Wine"
"$root/scripts/test-windows.sh"

echo "== static analysis of the Windows sources (clang-tidy)"
"$root/scripts/lint.sh" --windows build-win build

echo "all tests passed"
