#!/usr/bin/env bash
# Memory of the windowed program with its window hidden: starts it with --minimized in a
# private home (on an Xvfb display of its own when none is given), waits, then sums the
# proportional set size (Pss, /proc/<pid>/smaps_rollup) over the program and every process
# below it (Qt WebEngine's helpers). Prints the figure in MiB.
#
# usage: bench/desktop_memory.sh [path/to/kestrow] [seconds to wait, default 60]
# Extra Chromium switches to try may be passed in QTWEBENGINE_CHROMIUM_FLAGS.
set -euo pipefail
bin=${1:-$(dirname "$0")/../build/app/kestrow}
wait_s=${2:-60}

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  display=":$((200 + RANDOM % 300))"
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
# Qt WebEngine refuses to start as root unless its sandbox is off.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
KESTROW_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_RUNTIME_DIR="$tmp/run" KESTROW_PORT=${KESTROW_PORT:-17990} \
  "$bin" --minimized >"$tmp/out.log" 2>&1 &
main=$!
pids+=("$main")
sleep "$wait_s"

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do
    echo "$p"
    descendants "$p"
  done
}

total=0
count=0
for p in "$main" $(descendants "$main"); do
  kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
  printf '%8s %8d KiB  %s\n' "$p" "$kb" "$(tr '\0' ' ' <"/proc/$p/cmdline" | cut -c1-90)" >&2
  total=$((total + kb))
  count=$((count + 1))
done
awk -v kb="$total" -v n="$count" 'BEGIN { printf "PSS total: %.1f MiB over %d processes\n", kb / 1024, n }'
