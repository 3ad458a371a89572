#!/usr/bin/env bash
# What the windowed program costs, under an Xvfb display of its own with a tray (trayer) and a
# fresh home:
#   A   started with --minimized, window never opened, after <wait> s idle: the proportional
#       set size (Pss, /proc/<pid>/smaps_rollup) summed over the program and every process
#       below it, and how many of those are web-engine processes;
#   wake-ups per second of the program's own threads in state A (context switches over 10 s);
#   B   the same program after its window was opened once (a second launch) and hidden again
#       (a tray click), <wait> s later;
#   second launch: how long a later launch takes to hand over, with and without a display;
#   first open: from a second launch, and from a tray click, to the page showing the status
#       (the desktop_first_open tool of the build, median of three cold starts each).
#
# usage: bench/desktop_memory.sh [path/to/kestrow] [seconds to wait, default 60]
# Extra Chromium switches to try may be passed in QTWEBENGINE_CHROMIUM_FLAGS. With
# SCREEN_READER=1 the program runs on a session bus with the accessibility bus up and the flag a
# screen reader sets when it starts (as the first-open times then do).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/app/kestrow}")
wait_s=${2:-60}
first_open=${FIRST_OPEN_TOOL:-$here/../build/tests/desktop/qt/desktop_first_open}

tmp=$(mktemp -d)
pids=()
groups=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

display=":$((200 + RANDOM % 300))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
unset DBUS_SESSION_BUS_ADDRESS
first_open_options=()
if [ "${SCREEN_READER:-0}" = 1 ]; then
  # In groups of their own: the accessibility bus and its registry end with them.
  setsid dbus-daemon --session --nofork --print-address=1 >"$tmp/bus" 2>/dev/null &
  groups+=($!)
  for _ in $(seq 50); do [ -s "$tmp/bus" ] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus")
  export DBUS_SESSION_BUS_ADDRESS
  setsid /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  groups+=($!)
  a11y_bus=(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method)
  for _ in $(seq 50); do "${a11y_bus[@]}" org.a11y.Bus.GetAddress >/dev/null 2>&1 && break; sleep 0.2; done
  "${a11y_bus[@]}" org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled \
    '<true>' >/dev/null
  echo "with a screen reader on the accessibility bus"
  first_open_options+=(--screen-reader)
fi
# Qt WebEngine refuses to start as root unless its sandbox is off.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export KESTROW_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_RUNTIME_DIR="$tmp/run" KESTROW_PORT=${KESTROW_PORT:-17990}
"$bin" --minimized >"$tmp/out.log" 2>&1 &
main=$!
pids+=("$main")

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do
    echo "$p"
    descendants "$p"
  done
}

pss() {  # label
  local total=0 count=0 engines=0 p kb cmd
  for p in "$main" $(descendants "$main"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    cmd=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-90)
    printf '%8s %8d KiB  %s\n' "$p" "$kb" "$cmd" >&2
    case $cmd in *QtWebEngineProcess*) engines=$((engines + 1)) ;; esac
    total=$((total + kb))
    count=$((count + 1))
  done
  awk -v l="$1" -v kb="$total" -v n="$count" -v e="$engines" 'BEGIN {
    printf "%s PSS total: %.1f MiB over %d processes (%d web-engine)\n", l, kb / 1024, n, e }'
}

switches() {  # the program's context switches so far, all threads
  cat /proc/"$main"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s + 0 }'
}

# The tray icon: a window of the program's class nested inside the tray.
tray_click() {
  local line
  line=$(xwininfo -root -tree | awk '/\("app\.kestrow\.Kestrow" "Kestrow"\)/ {
    match($0, /^ */); if (RLENGTH > 5) { print $NF; exit } }')
  [ -n "$line" ] || { echo "no tray icon" >&2; return 1; }
  local x=${line#+} y
  y=${x#*+}
  x=${x%%+*}
  xdotool mousemove $((x + 8)) $((y + 8)) click 1
}

sleep "$wait_s"
pss "A (never opened, ${wait_s} s):"
before=$(switches)
sleep 10
after=$(switches)
awk -v d="$((after - before))" 'BEGIN { printf "A wake-ups: %.1f per second\n", d / 10 }'
for t in /proc/"$main"/task/*; do
  printf '   thread %-16s %s\n' "$(cat "$t/comm")" \
    "$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")" >&2
done

# The second launch shows the window.
t0=$(date +%s%N)
"$bin" --minimized
echo "second launch: $((($(date +%s%N) - t0) / 1000000)) ms, window opened"
sleep 5
tray_click  # and the tray hides it again
sleep "$wait_s"
pss "B (opened once and hidden, ${wait_s} s later):"

# Later launches hand over to the running instance, with and without a display.
for display in "$DISPLAY" ""; do
  times=()
  for _ in 1 2 3 4 5; do
    t0=$(date +%s%N)
    status=0
    DISPLAY=$display "$bin" --minimized >/dev/null 2>&1 || status=$?
    times+=("$((($(date +%s%N) - t0) / 1000000))")
  done
  label="with"
  [ -n "$display" ] || label="without"
  echo "second launch $label a display: ${times[*]} ms (exit $status)"
done

if [ -x "$first_open" ]; then
  cleanup
  trap - EXIT
  "$first_open" "${first_open_options[@]}" "$bin"
else
  echo "first open: not measured ($first_open not built)"
fi
