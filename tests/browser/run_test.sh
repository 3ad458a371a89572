#!/usr/bin/env bash
# Installs the pinned browser driver into a work directory (not the source tree) and runs the
# status page test against the given program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
work=$2
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/status_page_test.mjs" "$work/"
cd "$work"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --silent
exec node status_page_test.mjs "$program"
