#!/usr/bin/env bash
# kestrow.exe, headless under Wine, holds [::1] at its port beside 127.0.0.1: another Linux
# account cannot bind it, with or without address reuse, so `localhost` cannot lead elsewhere.
# Usage: ipv6_held.sh WINDOWS_PROGRAM WINE_PREFIX
set -euo pipefail
windows_exe=$1
export WINEPREFIX=${WINEPREFIX:-$2}
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
if [ "$(id -u)" != 0 ]; then
  echo "another account's bind takes root (runuser): skipped"
  exit 0
fi

work=$(mktemp -d)
chmod 755 "$work"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: bash cannot bind, so try candidates until a connect is refused.
port=
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null &&
    ! (exec 3<>"/dev/tcp/::1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "no free port"; exit 1; }

mkdir -p "$work/home"
KESTROW_HEADLESS=1 KESTROW_PORT=$port KESTROW_HOME="$work/home" \
  wine "$windows_exe" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 200); do  # 20 s at most
  grep -q "local web on" "$work/out" 2>/dev/null && break
  sleep 0.1
done
grep -q "local web on" "$work/out" || { cat "$work/err"; echo "kestrow.exe did not start"; exit 1; }

status=0
for reuse in 0 1; do
  # Another account's program binds [::1] at the port, as a squatter would.
  result=$(runuser -u nobody -- /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
if sys.argv[2] == "1":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
try:
    s.bind(("::1", int(sys.argv[1])))
    s.listen(1)
    print("held")
except OSError as e:
    print("refused", e.errno)
' "$port" "$reuse")
  if [ "$result" != "refused 98" ]; then
    echo "another account on [::1]:$port (reuse $reuse): $result"
    status=1
  fi
done
if grep -q "\[::1\]" "$work/home/logs/kestrow.log"; then
  cat "$work/home/logs/kestrow.log"
  status=1
fi
exit $status
