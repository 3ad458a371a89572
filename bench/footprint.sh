#!/usr/bin/env bash
# What the windowed program costs beside a bare tray program of its platform, both measured in the
# same run, so that the ratios can be read again on any machine:
#   linux    bare_tray_qt (bench/), then kestrow --minimized (its window never opened), each alone
#            on the same Xvfb display with a tray (trayer), kestrow with a fresh home: after <wait>
#            s the proportional set size (Pss, /proc/<pid>/smaps_rollup, summed over the program
#            and every process below it; the criterion) and the resident set size, and the ratios.
#            Alone, so that neither takes half of the other's share of the libraries they both map.
#            Other programs on the machine that map the same libraries lower the Pss as they come
#            and go: the lines "bench only" count a page shared with this bench's display and tray
#            alone (bench_pss.py, needs root), which holds still on a shared machine.
#   windows  kestrow.exe and two bare programs (bench/windows/bare_tray.cpp) under Wine, on an Xvfb
#            display with a window manager (jwm), in a Wine prefix of the bench's own:
#            bare_tray_full.exe makes the controls of Kestrow's window, bare_tray.exe three of
#            them. Launch to a visible window (footprint_launch.exe: <runs> launches of each, in
#            turns, median, as a ratio to each bare program); then each program started
#            --minimized, alone, and after <wait> s the private memory of its process
#            (Private_Clean + Private_Dirty in smaps_rollup; the criterion) and its Pss, and the
#            ratios to bare_tray.exe.
#
# usage: bench/footprint.sh linux   [build dir, default build]     [wait s, default 60] [rounds, default 1]
#        bench/footprint.sh windows [build dir, default build-win] [wait s, default 60] [runs, default 11]
# The Linux build needs -DKESTROW_BENCH=ON (for bare_tray_qt); the Windows build makes bare_tray and
# footprint_launch with its tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
platform=${1:-linux}

tmp=$(mktemp -d)
pids=()
cleanup() {
  if [ "$platform" = windows ] && [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

start_display() {  # window manager or tray command...
  local display=":$((200 + RANDOM % 300))"
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  unset WAYLAND_DISPLAY
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  "$@" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do
    echo "$p"
    descendants "$p"
  done
}

field() {  # pid, smaps_rollup field names... -> KiB summed
  local pid=$1
  shift
  awk -v names=" $* " 'index(names, " " substr($1, 1, length($1) - 1) " ") { s += $2 }
    END { print s + 0 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0
}

tree_pss() {  # pid -> KiB over the process and every one below it
  local total=0 p
  for p in "$1" $(descendants "$1"); do total=$((total + $(field "$p" Pss))); done
  echo "$total"
}

tree_rss() {  # pid -> KiB over the process and every one below it
  local total=0 p
  for p in "$1" $(descendants "$1"); do total=$((total + $(field "$p" Rss))); done
  echo "$total"
}

# Other processes that map the same libraries take their share of them out of the Pss (another
# desktop program started meanwhile, say). So readings are taken once a second from <wait> - 4 s
# on, and only those with no other process mapping Qt count: the largest of five such, waiting
# up to two minutes more for them (else the largest of all, with a warning).
sharers() {  # pid, library file name -> how many other processes map that library
  local lib
  lib=$(awk -v n="$2" 'index($6, n) { print $6; exit }' "/proc/$1/maps" 2>/dev/null)
  [ -n "$lib" ] || { echo 0; return; }
  grep -l -F "$lib" /proc/[0-9]*/maps 2>/dev/null | grep -v -c "^/proc/$1/maps$" || true
}

# Runs a program alone for a while; prints its Pss and its Rss (KiB, with every process below it)
# and then ends it.
alone() {  # seconds, command...
  local wait_s=$1 p quiet=0 best=0 any=0 now tries=0
  shift
  "$@" </dev/null >"$tmp/out.log" 2>&1 &
  p=$!
  sleep "$((wait_s > 4 ? wait_s - 4 : 0))"
  while [ "$quiet" -lt 5 ] && [ "$tries" -lt 125 ]; do
    kill -0 "$p" 2>/dev/null || { echo "$1 ended:" >&2; cat "$tmp/out.log" >&2; exit 1; }
    now=$(tree_pss "$p")
    [ "$now" -gt "$any" ] && any=$now
    if [ "$(sharers "$p" libQt6Core)" -eq 0 ]; then
      quiet=$((quiet + 1))
      [ "$now" -gt "$best" ] && best=$now
    fi
    tries=$((tries + 1))
    [ "$quiet" -ge 5 ] || sleep 1
  done
  if [ "$quiet" -eq 0 ]; then
    echo "  warning: other processes mapped Qt beside $(basename "$1") throughout: its Pss reads low" >&2
    best=$any
  fi
  local tree
  tree=$(echo "$p" $(descendants "$p") | tr ' ' ',')
  echo "$best $(tree_rss "$p") $(python3 "$here/bench_pss.py" "$tree" "${pids[@]}")"
  kill -- $(descendants "$p") "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
}

line() {  # label, KiB, yardstick KiB
  awk -v l="$1" -v kb="$2" -v y="$3" 'BEGIN {
    printf "%-44s %7.1f MiB  %.2fx\n", l, kb / 1024, (y > 0 ? kb / y : 0) }'
}

linux() {
  local build wait_s rounds bin bare
  build=$(realpath "${1:-$here/../build}")
  wait_s=${2:-60}
  rounds=${3:-1}
  bin=$build/app/kestrow
  bare=$build/bench/bare_tray_qt
  [ -x "$bare" ] || { echo "no $bare: configure with -DKESTROW_BENCH=ON" >&2; exit 1; }
  start_display trayer --edge top --align right --widthtype pixel --width 200 --height 32
  mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/run"
  chmod 700 "$tmp/run"
  unset DBUS_SESSION_BUS_ADDRESS
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  export KESTROW_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
    XDG_RUNTIME_DIR="$tmp/run" KESTROW_PORT=${KESTROW_PORT:-17991}
  # Each program alone, in turns, <rounds> times: the largest reading of each (the least of it
  # taken by other processes that share its libraries) counts.
  local y=(0 0 0) k=(0 0 0) r now
  for r in $(seq "$rounds"); do
    read -r -a now <<<"$(alone "$wait_s" "$bare")"
    [ "${now[0]}" -gt "${y[0]}" ] && y=("${now[@]}")
    read -r -a now <<<"$(alone "$wait_s" "$bin" --minimized)"
    [ "${now[0]}" -gt "${k[0]}" ] && k=("${now[@]}")
  done
  echo "linux, state A (--minimized, never opened), after $wait_s s, $rounds rounds:"
  line "  PSS bare Qt tray program" "${y[0]}" "${y[0]}"
  line "  PSS kestrow" "${k[0]}" "${y[0]}"
  line "  RSS bare Qt tray program" "${y[1]}" "${y[1]}"
  line "  RSS kestrow" "${k[1]}" "${y[1]}"
  # Pss as if only this bench's display and tray ran (bench_pss.py): steady on a shared machine.
  line "  PSS, bench only, bare Qt tray program" "${y[2]}" "${y[2]}"
  line "  PSS, bench only, kestrow" "${k[2]}" "${y[2]}"
}

windows() {
  local build wait_s runs bin
  build=$(realpath "${1:-$here/../build-win}")
  wait_s=${2:-60}
  runs=${3:-11}
  bin=$build/bin
  for f in kestrow.exe bare_tray_full.exe bare_tray.exe footprint_launch.exe; do
    [ -f "$bin/$f" ] || { echo "no $bin/$f: build the Windows tests" >&2; exit 1; }
  done
  # A prefix of the bench's own: kestrow.exe registers itself to start at sign-in in it.
  export WINEPREFIX=$build/bench-prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
  export XDG_CACHE_HOME="$tmp/home/.cache"
  mkdir -p "$WINEPREFIX" "$HOME"
  # jwm without a dock: Wine then shows its own tray window.
  printf '<?xml version="1.0"?>\n<JWM>\n</JWM>\n' >"$tmp/jwmrc"
  start_display jwm -f "$tmp/jwmrc"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1

  echo "windows under Wine ($(wine --version)):"
  wine "$bin/footprint_launch.exe" "$runs" "$bin/kestrow.exe" "$bin/bare_tray_full.exe" \
    "$bin/bare_tray.exe" \
    </dev/null 2>/dev/null | sed 's/^/  /'

  mkdir -p "$tmp/home/kestrow"
  KESTROW_HOME=$(winepath -w "$tmp/home/kestrow")
  export KESTROW_HOME KESTROW_PORT=${KESTROW_PORT:-17992}
  # Wine becomes the program: its process is the one started here.
  local y f k
  y=$(alone_wine "$wait_s" "$bin/bare_tray.exe")
  f=$(alone_wine "$wait_s" "$bin/bare_tray_full.exe")
  k=$(alone_wine "$wait_s" "$bin/kestrow.exe")
  echo "  state A (--minimized, never opened), after $wait_s s:"
  line "  private bare Win32 tray program" "${y%% *}" "${y%% *}"
  line "  private bare, with Kestrow's controls" "${f%% *}" "${y%% *}"
  line "  private kestrow.exe" "${k%% *}" "${y%% *}"
  y=${y#* } f=${f#* } k=${k#* }
  line "  PSS bare Win32 tray program" "${y%% *}" "${y%% *}"
  line "  PSS bare, with Kestrow's controls" "${f%% *}" "${y%% *}"
  line "  PSS kestrow.exe" "${k%% *}" "${y%% *}"
  echo "  kestrow.exe: ${k#* } threads, $(stat -c %s "$bin/kestrow.exe") bytes on disk"
}

# A Windows program started --minimized alone for a while; prints its private memory and Pss
# (KiB) and its thread count, and then ends it.
alone_wine() {  # seconds, program
  local p
  wine "$2" --minimized </dev/null >/dev/null 2>&1 &
  p=$!
  sleep "$1"
  kill -0 "$p" 2>/dev/null || { echo "$2 ended" >&2; exit 1; }
  echo "$(field "$p" Private_Clean Private_Dirty) $(field "$p" Pss) $(ls /proc/"$p"/task | wc -l)"
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
}

case $platform in
  linux) linux "${@:2}" ;;
  windows) windows "${@:2}" ;;
  *) echo "usage: $0 linux|windows [build dir] [wait s] [runs]" >&2; exit 2 ;;
esac
