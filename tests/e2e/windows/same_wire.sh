#!/usr/bin/env bash
# The Linux and the Windows program, headless side by side on 127.0.0.1, must answer the same
# requests with the same bytes and write the same log lines (pairing codes and times masked, as
# they differ from run to run anyway).
# Both are asked through one client that runs under Wine: kestrow.exe serves only clients whose
# Windows account it can find, which a Linux process is not.
# Usage: same_wire.sh LINUX_PROGRAM WINDOWS_PROGRAM WINE_PREFIX WIRE_CLIENT
set -euo pipefail
linux_bin=$1
windows_exe=$2
export WINEPREFIX=${WINEPREFIX:-$3}
wire_client=$4
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: bash cannot bind, so try candidates until a connect is refused.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}

start() {  # name, program runner..., sets port_<name>
  local name=$1
  shift
  local port
  port=$(free_port)
  mkdir -p "$work/$name/home"
  KESTROW_HEADLESS=1 KESTROW_PORT=$port KESTROW_HOME="$work/$name/home" \
    XDG_DATA_HOME="$work/$name/data" "$@" </dev/null >"$work/$name/out" 2>"$work/$name/err" &
  pids+=($!)
  for _ in $(seq 1 200); do  # 20 s at most
    grep -q "local web on" "$work/$name/out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "local web on" "$work/$name/out" || {
    echo "$name did not start:"
    cat "$work/$name/out" "$work/$name/err"
    exit 1
  }
  eval "port_$name=$port"
}

request() {  # port, raw request (PORT stands for the server's own) -> the whole answer, codes masked
  local port=$1 req=$2
  printf '%b' "${req//PORT/$port}" >"$work/request"
  timeout 30 wine "$wire_client" "$port" "$(winepath -w "$work/request")" </dev/null 2>/dev/null |
    sed -E 's/"[0-9]{6}"/"CODE"/g; s/>[0-9]{6}</>CODE</g' | od -An -c
}

start linux "$linux_bin"
start windows wine "$windows_exe"

requests=(
  'GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
  'GET / HTTP/1.1\r\n\r\n'
  'GET /api/local/mirror?x=1 HTTP/1.1\r\n\r\n'
  'get / HTTP/1.1\r\n\r\n'
  'POST /api/local/pairing/begin HTTP/1.1\r\nHost: localhost:1\r\nOrigin: null\r\n\r\n'
  'POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
  'GET /api/local/status HTTP/1.1\r\n\r\n'
  'GET / HTTP/1.1\r\n\r\n'
  'POST /api/local/session/end HTTP/1.1\r\nHOST: [::1]:80\r\n\r\n'
  'POST /api/local/pairing/begin HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:9\r\n\r\n'
  'POST /api/local/unbind HTTP/1.1\r\nHost: localhost\r\nOrigin: http://127.0.0.1:PORT/x\r\n\r\n'
  'GET /api/local/status HTTP/1.1\r\n\r\n'
  "GET /?$(printf 'a%.0s' $(seq 1 9000)) HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
)
failed=0
for req in "${requests[@]}"; do
  a=$(request "$port_linux" "$req")
  b=$(request "$port_windows" "$req")
  if [ "$a" != "$b" ]; then
    echo "different answers to: $req"
    diff <(echo "$a") <(echo "$b") || true
    failed=1
  fi
done

# A Linux process has no Windows account: kestrow.exe refuses it and touches nothing.
linux_client() {  # port -> the whole answer
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'POST /api/local/session/end HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
  timeout 10 cat <&3
  exec 3<&-
}
refused=$(linux_client "$port_windows" | tr -d '\r' | sed -n '1p;$p')
if [ "$refused" != $'HTTP/1.1 403 Forbidden\n{"error":"forbidden_user"}' ]; then
  echo "kestrow.exe answered a client without a Windows owner: $refused"
  failed=1
fi

mask_out() { sed -E "s/:$2\//:PORT\//" "$1"; }
if ! diff <(mask_out "$work/linux/out" "$port_linux") <(mask_out "$work/windows/out" "$port_windows"); then
  echo "different standard output"
  failed=1
fi
mask_log() { sed -E 's/^[0-9]+ /T /' "$1"; }
if ! diff <(mask_log "$work/linux/home/logs/kestrow.log") \
  <(mask_log "$work/windows/home/logs/kestrow.log"); then
  echo "different log lines"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "same bytes on the wire, same output and log (${#requests[@]} requests)"
exit "$failed"
