#!/usr/bin/env bash
# Builds the Windows program and its tests with mingw-w64 and runs them under Wine: the core
# tests, the Windows facilities (data protection, Run key, files, sockets) and kestrow.exe's
# headless start on 127.0.0.1, and its windowed start on a private X display. Installs what it
# needs first.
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
mkdir -p "$WINEPREFIX"

# Wine and the window manager write nothing into the real home: a private one for the run.
scratch=$(mktemp -d)
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache"
mkdir -p "$HOME"
x_pids=()
stop_all() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  for pid in "${x_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_all EXIT

# The windowed program's tests need an X display of their own with a window manager (without
# one every hide waits seconds). jwm without a dock: Wine then shows its own tray window.
# KESTROW_WINE_DISPLAY picks the display number; otherwise Xvfb takes a free one.
if [ -n "${KESTROW_WINE_DISPLAY:-}" ]; then
  Xvfb "$KESTROW_WINE_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp </dev/null \
    >"$scratch/xvfb.log" 2>&1 &
  x_pids+=($!)
else
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  x_pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  KESTROW_WINE_DISPLAY=":$(cat "$scratch/display")"
fi
export KESTROW_WINE_DISPLAY DISPLAY=$KESTROW_WINE_DISPLAY
unset WAYLAND_DISPLAY
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
printf '<?xml version="1.0"?>\n<JWM>\n  <Key mask="A" key="F4">close</Key>\n</JWM>\n' \
  >"$scratch/jwmrc"
jwm -f "$scratch/jwmrc" </dev/null >"$scratch/jwm.log" 2>&1 &
x_pids+=($!)

# One Wine server for the whole run, started (and the prefix created) before CTest, so no test
# pays for it; its output never reaches CTest's pipes.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >"$build/wine-start.log" 2>&1 || {
  cat "$build/wine-start.log"
  exit 1
}

start=$(date +%s)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 120 </dev/null)
echo "Windows tests under Wine: $(($(date +%s) - start)) s"
