#!/usr/bin/env bash
# Loopback web throughput: the headless program against nginx (one worker, no keep-alive,
# serving the same JSON body from a file), measured side by side with wrk on
# GET /api/local/status, on 127.0.0.1 and on [::1] (nginx listening on the same address). Also
# the p99 latency of one ready client while 100 silent connections stay open (both servers, both
# addresses), the program's resident memory and its start-up time (launch to the "local web on"
# line). A program that does not listen on [::1] is measured on 127.0.0.1 alone.
#
# Usage: bench/web_bench.sh [path/to/kestrow] [seconds per wrk run]
# (KESTROW_BENCH_CONNECTIONS sets the number of open connections, 8 by default.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/app/kestrow}
seconds=${2:-5}
rounds=3
connections=${KESTROW_BENCH_CONNECTIONS:-8}
starts=20

for tool in wrk nginx node; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# Servers on one core, the load generator on the other, when there are two.
server_cpu=() client_cpu=()
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then
  server_cpu=(taskset -c 0) client_cpu=(taskset -c 1)
fi

# --- start-up time: launch to the "local web on" line, fresh home each time ---
# The same harness also launches /usr/bin/printf as a baseline: on a busy machine most of the time is
# the fork, exec and scheduling that any program pays.
launch_times() {  # command... -> sorted milliseconds, one per launch
  local i t0 t1 pid line times=()
  for i in $(seq "$starts"); do
    rm -f "$tmp/fifo"
    mkfifo "$tmp/fifo"
    exec 3<>"$tmp/fifo"
    t0=$EPOCHREALTIME
    KESTROW_HEADLESS=1 KESTROW_HOME="$tmp/start$i" XDG_DATA_HOME="$tmp/data" KESTROW_PORT=0 \
      "$@" >"$tmp/fifo" 2>/dev/null &
    pid=$!
    line=""
    while [[ $line != "local web on"* ]]; do read -r -t 5 -u 3 line; done
    t1=$EPOCHREALTIME
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec 3<&-
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n
}
start_times=$(launch_times "$program")
base_times=$(launch_times /usr/bin/printf 'local web on\n')
start_median=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' <<<"$start_times")
start_min=$(awk 'NR == 1' <<<"$start_times")
base_median=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' <<<"$base_times")
base_min=$(awk 'NR == 1' <<<"$base_times")

# --- the program under load ---
kport=$(free_port)
KESTROW_HEADLESS=1 KESTROW_HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" KESTROW_PORT=$kport \
  "${server_cpu[@]}" "$program" >"$tmp/kestrow.out" 2>&1 &
kpid=$!
pids+=("$kpid")
for _ in $(seq 100); do grep -q "local web on" "$tmp/kestrow.out" 2>/dev/null && break; sleep 0.05; done

# The same body nginx will serve, taken from the program itself.
exec 4<>"/dev/tcp/127.0.0.1/$kport"
printf 'GET /api/local/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&4
response=$(cat <&4)
exec 4<&-
mkdir -p "$tmp/www/api/local"
printf '%s' "${response#*$'\r\n\r\n'}" >"$tmp/www/api/local/status"

# --- nginx: one worker, no keep-alive, its own prefix ---
nport=$(free_port)
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    listen [::1]:$nport;
    root $tmp/www;
    default_type application/json;
  }
}
CONF
chmod -R a+rX "$tmp"  # the worker may run as an unprivileged user
"${server_cpu[@]}" nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
pids+=("$!")
for _ in $(seq 100); do
  (exec 5<>"/dev/tcp/127.0.0.1/$nport") 2>/dev/null && break
  sleep 0.05
done

# --- wrk, alternating so both see the same machine conditions ---
to_ms() {  # "1.23ms" / "456.00us" / "1.20s" -> milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}
url_host() { [[ $1 == *:* ]] && echo "[$1]" || echo "$1"; }
measure() {  # address port -> "requests/s p99-ms errors"
  local out
  out=$("${client_cpu[@]}" wrk -t1 -c"$connections" -d"${seconds}s" --latency \
    "http://$(url_host "$1"):$2/api/local/status")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ { printf "%s ", $0 }' <<<"$out")
  echo "$rps $(to_ms "$p99") ${errors:-none}"
}

# One ready client while 100 others connect and say nothing; a silent connection that the
# server closes is opened again at once, so 100 stay open throughout.
silent_p99() {  # address port -> p99 milliseconds of the ready client
  node -e '
    const net = require("net");
    const open = () => {
      const s = net.connect(+process.argv[2], process.argv[1]);
      s.on("error", () => {});
      s.on("close", () => setTimeout(open, 1));
    };
    for (let i = 0; i < 100; i++) open();
    setInterval(() => {}, 1000);
  ' "$1" "$2" &
  local silent=$!
  sleep 0.5
  local out
  out=$("${client_cpu[@]}" wrk -t1 -c1 -d"${seconds}s" --latency \
    "http://$(url_host "$1"):$2/api/local/status")
  kill "$silent"
  wait "$silent" 2>/dev/null || true
  to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
addresses=(127.0.0.1)
if (exec 6<>"/dev/tcp/::1/$kport") 2>/dev/null; then
  addresses+=(::1)
else
  echo "the program does not listen on [::1]: measured on 127.0.0.1 alone"
fi
for address in "${addresses[@]}"; do
  krps=() knp99=() nrps=() np99=()
  for r in $(seq "$rounds"); do
    read -r a b c <<<"$(measure "$address" "$kport")"
    krps+=("$a") knp99+=("$b")
    [ "$c" = none ] || echo "kestrow round $r: $c" >&2
    read -r a b c <<<"$(measure "$address" "$nport")"
    nrps+=("$a") np99+=("$b")
    [ "$c" = none ] || echo "nginx round $r: $c" >&2
  done
  ksilent=() nsilent=()
  for r in $(seq "$rounds"); do
    ksilent+=("$(silent_p99 "$address" "$kport")")
    nsilent+=("$(silent_p99 "$address" "$nport")")
  done
  k=$(median "${krps[@]}") n=$(median "${nrps[@]}")
  kp=$(median "${knp99[@]}") np=$(median "${np99[@]}")

  echo "on $(url_host "$address"): GET /api/local/status, wrk -t1 -c$connections, ${seconds}s x $rounds rounds each (medians)"
  printf '  kestrow  %10.0f req/s   p99 %s ms   (rounds: %s)\n' "$k" "$kp" "${krps[*]}"
  printf '  nginx    %10.0f req/s   p99 %s ms   (rounds: %s)\n' "$n" "$np" "${nrps[*]}"
  awk -v k="$k" -v n="$n" 'BEGIN { printf "  ratio    %.2f   (target >= 1.0)\n", k / n }'
  echo "  p99 target < 2 ms"
  echo "  one ready client (wrk -t1 -c1) while 100 silent connections stay open, p99 (medians)"
  printf '  kestrow  %s ms   (rounds: %s)\n' "$(median "${ksilent[@]}")" "${ksilent[*]}"
  printf '  nginx    %s ms   (rounds: %s)\n' "$(median "${nsilent[@]}")" "${nsilent[*]}"
  echo "  target < 5 ms"
done
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$kpid/status")
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$kpid/status")
awk -v r="$rss" -v h="$hwm" 'BEGIN { printf "resident memory: %.2f MiB (peak %.2f MiB; target < 4 MiB)\n", r / 1024, h / 1024 }'
echo "start-up to \"local web on\": median ${start_median} ms, best ${start_min} ms over $starts launches (target < 10 ms)"
echo "  baseline, /usr/bin/printf through the same harness: median ${base_median} ms, best ${base_min} ms"
