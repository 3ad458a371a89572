#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each one: first over its seed corpus in tests/fuzz/corpus/<harness>/,
# then fuzzing for a bounded time.
#
#   scripts/fuzz.sh short            every harness for about 20 s (run by scripts/test.sh)
#   scripts/fuzz.sh long [seconds]   every harness for the given time each (default 600)
#   scripts/fuzz.sh long 600 http    only the named harnesses (also after "short")
#
# What a run learns is kept in build-fuzz/corpus/<harness>/ and reused by the next run; a
# crashing input is written to build-fuzz/artifacts/<harness>/ and the script fails.
# Reproduce one with: build-fuzz/tests/fuzz/<harness>_fuzz <file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-short}
seconds=20
case "$mode" in
  short) shift ;;
  long)
    shift
    seconds=600
    if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
    ;;
  *) echo "usage: $0 short [harness...] | long [seconds] [harness...]" >&2; exit 2 ;;
esac
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(http manifest credential_store shell_settings unseal version)
fi

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKESTROW_FUZZ=ON \
  -DKESTROW_DESKTOP=OFF -DKESTROW_TESTS=OFF -DKESTROW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for h in "${harnesses[@]}"; do
  bin="$build/tests/fuzz/${h}_fuzz"
  seeds="$root/tests/fuzz/corpus/$h"
  work="$build/corpus/$h"
  artifacts="$build/artifacts/$h"
  log="$build/logs/$h.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  echo "== fuzz $h: seed corpus"
  "$bin" -runs=0 "$seeds" >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
  echo "== fuzz $h: ${seconds}s"
  # The first corpus directory takes what the run learns; the seeds in the tree stay as they are.
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=12000 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$seeds" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz $h: failure, input kept in $artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$log" | tail -n 2
done
echo "fuzzing passed"
