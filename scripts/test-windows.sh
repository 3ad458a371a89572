#!/usr/bin/env bash
# Builds the Windows program and its tests with mingw-w64 and runs them under Wine: the core
# tests, the Windows facilities (data protection, Run key, files, sockets) and kestrow.exe's
# headless start on 127.0.0.1. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-win"
jobs=${KESTROW_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

# kestrow.exe is also compared byte for byte with the Linux program when the Linux build
# (scripts/test.sh) has made one.
linux_program="$root/build/app/kestrow"
[ -x "$linux_program" ] || linux_program=""
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTROW_WERROR=ON -DKESTROW_LINUX_PROGRAM="$linux_program" >/dev/null
cmake --build "$build" -j "$jobs"

# A throw-away Wine prefix in the build directory, English and UTF-8, no desktop integration.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Console programs only: Wine needs no display, and must not reach one left by other tests.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run, started (and the prefix created) before CTest, so no test
# pays for it; its output never reaches CTest's pipes.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >"$build/wine-start.log" 2>&1 || {
  cat "$build/wine-start.log"
  exit 1
}
stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop_wine EXIT

start=$(date +%s)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 120 </dev/null)
echo "Windows tests under Wine: $(($(date +%s) - start)) s"
