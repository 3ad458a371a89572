#!/usr/bin/env bash
# Installs the pinned browser driver and checker into a work directory (not the source tree) and
# runs one browser test there. Usage: run_test.sh <work dir> <test script> [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
script=$2
shift 2
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here"/*.mjs "$work/"
cd "$work"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --silent
exec node "$script" "$@"
