#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is used unless WINEPREFIX is already set. Wine's background processes inherit the
# caller's output streams and would keep a reading pipe (CTest's) open for seconds or forever,
# so the program's output goes to temporary files and is printed once it has ended.
set -u
prefix=$1
shift
export WINEPREFIX=${WINEPREFIX:-$prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
# A test may name libraries (as "iphlpapi,bcrypt") that Wine is to look for on disk first, before
# its own: the program then loads a planted one wherever Windows would. Wine reads this at the
# start of the first program only, so it is set here and not by the test.
if [ -n "${KESTROW_WINE_NATIVE_FIRST:-}" ]; then
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$KESTROW_WINE_NATIVE_FIRST=n,b"
fi
# Without a UTF-8 locale Wine mangles non-ASCII file names. Wine takes the user's language from
# it too: a test of another language names its UTF-8 locale in KESTROW_WINE_LC_ALL.
export LANG=C.UTF-8 LC_ALL=${KESTROW_WINE_LC_ALL:-C.UTF-8}
# Only the display that scripts/test-windows.sh started for the windowed program; never one left
# by other tests.
unset WAYLAND_DISPLAY
if [ -n "${KESTROW_WINE_DISPLAY:-}" ]; then
  export DISPLAY=$KESTROW_WINE_DISPLAY
else
  unset DISPLAY
fi
mkdir -p "$WINEPREFIX"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {
  wine "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
}
run "$@"
# Now and then Wine fails to start a program at all (no output, at once); a test program always
# prints something, so that is tried once more, with Wine's own error messages on.
if [ "$status" -ne 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then
  echo "wine-run: $1 ended with status $status and no output; starting it again" >&2
  WINEDEBUG=err+all run "$@"
fi
cat "$tmp/out"
cat "$tmp/err" >&2
exit $status
