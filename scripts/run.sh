#!/usr/bin/env bash
# Installs, builds and runs Kestrow: windowed where a display exists, headless otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target kestrow

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KESTROW_HEADLESS:-}" != "1" ]; then
  exec "$root/build/app/kestrow" "$@"
fi
echo "no display found: starting the headless connector (KESTROW_HEADLESS=1)" >&2
KESTROW_HEADLESS=1 exec "$root/build/app/kestrow" "$@"
