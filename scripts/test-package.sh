#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, checks it with lintian,
# desktop-file-validate and appstreamcli, installs it on this machine, runs the installed
# program and removes the package again (always, through the exit trap).
# Usage: scripts/test-package.sh <build dir>
# As root the package goes into this machine with apt-get; otherwise into a scratch root.
set -euo pipefail

build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
program=/usr/bin/kestrow
app_id=app.kestrow.Kestrow

step() { echo "== package: $*"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
mkdir -m 700 "$work/runtime"  # XDG_RUNTIME_DIR of the programs started here
installed=""
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$installed" = system ]; then
    echo "== package: removing kestrow"
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq kestrow \
      >/dev/null </dev/null || status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# Free local ports are picked at random and retried on a bind failure (exit status 101).
random_port() { echo $((20000 + RANDOM % 40000)); }

# Starts a command in a session of its own (so its children end with it), as $started.
start() {  # out err cmd...
  local out=$1 err=$2
  shift 2
  setsid "$@" >"$out" 2>"$err" </dev/null &
  started=$!
  pids+=("$started")
}

stop() {  # pid
  kill -KILL -- "-$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

wait_for() {  # seconds, test command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

step "building with cpack"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  die "cpack failed"
}
deb="$build/kestrow_0.2.0_amd64.deb"
[ -f "$deb" ] || die "cpack made no $deb"

step "control fields"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Homepage Depends
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsodium23 libqt6core6 libqt6webenginewidgets6 qt6-wayland; do
  tr ',' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$lib" || die "Depends lacks $lib"
done

step "lintian"
lintian --fail-on error --display-info "$deb" | tee "$work/lintian.log" || die "lintian reports errors"

step "contents"
root="$work/extracted"
dpkg-deb -x "$deb" "$root"
want=(
  usr/bin/kestrow
  usr/lib/kestrow/libkestrow_desktop.so
  usr/lib/kestrow/libkestrow_page.so
  "usr/share/applications/$app_id.desktop"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/man/man1/kestrow.1.gz
  usr/lib/systemd/user/kestrow.service
  usr/share/doc/kestrow/copyright
  usr/share/doc/kestrow/changelog.gz
)
# The icons at every hicolor size a desktop draws at, 1x and 2x (NxN@2 holds 2N pixels).
icon_sizes=(16 22 24 32 36 48 64 72 96 128 192 256 512)
for size in "${icon_sizes[@]}"; do
  want+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  [ "$size" -eq 512 ] || want+=("usr/share/icons/hicolor/${size}x${size}@2/apps/$app_id.png")
done
for f in "${want[@]}"; do [ -f "$root/$f" ] || die "package lacks /$f"; done
for f in usr/bin/kestrow usr/lib/kestrow/libkestrow_desktop.so usr/lib/kestrow/libkestrow_page.so; do
  if readelf -d "$root/$f" | grep -E 'RPATH|RUNPATH'; then die "/$f carries a library search path"; fi
done
for size in "${icon_sizes[@]}"; do
  [ "$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")" = \
    "${size}x${size}" ] ||
    die "the ${size}x${size} icon has another size"
  [ "$size" -eq 512 ] || [ "$(identify -format '%w' \
    "$root/usr/share/icons/hicolor/${size}x${size}@2/apps/$app_id.png")" = $((size * 2)) ] ||
    die "the ${size}x${size}@2 icon is not twice the size"
done
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || die "desktop-file-validate"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  die "appstreamcli validate"
zcat "$root/usr/share/man/man1/kestrow.1.gz" >"$work/kestrow.1"
for section in OPTIONS ENVIRONMENT FILES "EXIT STATUS"; do
  grep -q "^\.SH $section\$" "$work/kestrow.1" || die "the manual page lacks $section"
done
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$work/kestrow.1" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || die "manual page warnings: $man_warnings"
unit="$root/usr/lib/systemd/user/kestrow.service"
grep -qx 'ExecStart=/usr/bin/kestrow' "$unit" || die "unit does not run /usr/bin/kestrow"
grep -qx 'Environment=KESTROW_HEADLESS=1' "$unit" || die "unit does not select the headless start"
grep -qx 'Restart=on-failure' "$unit" || die "unit does not restart on failure"
grep -qx 'ReadWritePaths=%h' "$unit" || die "unit does not keep the home directory writable"

step "installing"
if [ "$(id -u)" -eq 0 ]; then
  if dpkg-query -W -f='${Status}' kestrow 2>/dev/null | grep -q "install ok installed"; then
    die "kestrow is already installed on this machine; remove it first"
  fi
  [ ! -e "$program" ] || die "$program exists outside the package manager"
  installed=system
  env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "$deb" </dev/null >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    die "apt-get install failed"
  }
  prefix=""
  dpkg -L kestrow >"$work/listed"
  for f in "${want[@]}"; do grep -qx "/$f" "$work/listed" || die "dpkg does not list /$f"; done
else
  # Without root: the package's files in a scratch root, its dependencies taken from the
  # machine as they are.
  prefix="$work/root"
  mkdir -p "$prefix/var/lib/dpkg/info" "$prefix/var/lib/dpkg/updates"
  touch "$prefix/var/lib/dpkg/status"
  # Unpacked only: the maintainer scripts (ldconfig) cannot run inside the scratch root.
  dpkg --root="$prefix" --force-not-root --force-depends --force-bad-path --log=/dev/null \
    --unpack "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    die "dpkg --unpack into the scratch root failed"
  }
fi
for f in "${want[@]}"; do [ -f "$prefix/$f" ] || die "/$f was not installed"; done
[ "$(stat -c %a "$prefix$program")" = 755 ] || die "$program is not mode 755"

if command -v systemd-analyze >/dev/null && [ -z "$prefix" ]; then
  step "systemd-analyze verify"
  verify=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user \
    /usr/lib/systemd/user/kestrow.service 2>&1) || die "systemd-analyze verify: $verify"
  [ -z "$verify" ] || die "systemd-analyze verify: $verify"
fi

step "the installed unit under a user manager without user namespaces"
"$(dirname "$0")/test-user-unit.sh" "$prefix/usr/lib/systemd/user/kestrow.service" \
  "$prefix$program" || die "the user unit did not serve"

step "headless start of the installed program"
home="$work/home"
mkdir -p "$home"
port=""
for _ in 1 2 3 4 5; do
  try=$(random_port)
  start "$work/headless.out" "$work/headless.err" env -i PATH=/usr/bin:/bin HOME="$home" \
    KESTROW_HOME="$home/kestrow" XDG_DATA_HOME="$home/data" KESTROW_PORT="$try" \
    KESTROW_HEADLESS=1 "$prefix$program"
  pid=$started
  if wait_for 20 grep -q "^local web on" "$work/headless.out"; then
    port=$try
    break
  fi
  kill -0 "$pid" 2>/dev/null && die "the headless start printed no address within 20 s"
  wait "$pid" && status=0 || status=$?
  [ "$status" -eq 101 ] || {
    cat "$work/headless.err"
    die "headless start ended with $status"
  }
done
[ -n "$port" ] || die "no free port after five tries"
expected="kestrow 0.2.0 starting (paired=false, update=None)
local web on http://127.0.0.1:$port/ (6 routes, read-only mirror + local actions only)"
[ "$(cat "$work/headless.out")" = "$expected" ] || die "headless output: $(cat "$work/headless.out")"
status_json=$(curl -fsS --max-time 5 "http://127.0.0.1:$port/api/local/status")
echo "status: $status_json"
[[ "$status_json" == *'"paired":false'* && "$status_json" == *'"version":"0.2.0"'* ]] ||
  die "unexpected status"
grep -q ' start mode=headless$' "$home/kestrow/logs/kestrow.log" || die "no headless log line"
stop "$pid"

step "windowed start without a display loads the installed desktop library"
set +e
env -i PATH=/usr/bin:/bin HOME="$home" KESTROW_HOME="$home/kestrow" XDG_DATA_HOME="$home/data" \
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb timeout 60 "$prefix$program" \
  >"$work/nodisplay.out" 2>"$work/nodisplay.err" </dev/null
status=$?
set -e
cat "$work/nodisplay.err"
[ "$status" -eq 101 ] || die "expected exit status 101 without a display, got $status"
grep -q "^error while running Kestrow: " "$work/nodisplay.err" ||
  die "the failure does not come from the desktop shell"
if grep -Eq "libkestrow_desktop|cannot open shared object|undefined symbol" "$work/nodisplay.err"; then
  die "the desktop library did not load"
fi

# The first windowed start registers start at sign-in; the entry must launch the installed
# program. The offscreen platform needs no display server. The web engine's sandbox cannot run
# as root, so it is switched off here, for this test only.
step "start-at-sign-in entry written by the installed program"
config="$home/config"
entry="$config/autostart/$app_id.desktop"
start "$work/gui.out" "$work/gui.err" env -i PATH=/usr/bin:/bin HOME="$home" \
  KESTROW_HOME="$home/kestrow" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$config" \
  XDG_RUNTIME_DIR="$work/runtime" KESTROW_PORT="$(random_port)" QT_QPA_PLATFORM=offscreen \
  QTWEBENGINE_DISABLE_SANDBOX=1 "$prefix$program" --minimized
pid=$started
if ! wait_for 90 grep -q "autostart init" "$home/kestrow/logs/kestrow.log"; then
  cat "$work/gui.err"
  die "the windowed start logged no autostart decision"
fi
grep -q ' autostart init EnabledOnFirstRun$' "$home/kestrow/logs/kestrow.log" ||
  die "autostart: $(grep 'autostart init' "$home/kestrow/logs/kestrow.log")"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=\"$prefix$program\" --minimized" ] || die "autostart entry: $exec_line"
echo "autostart entry: $exec_line"
try_exec=$(grep '^TryExec=' "$entry")
[ "$try_exec" = "TryExec=$prefix$program" ] || die "autostart entry: $try_exec"
desktop-file-validate "$entry" || die "desktop-file-validate on the autostart entry"
stop "$pid"

# The page library is loaded on the window's first show, from beside the desktop library.
step "the window's first show loads the installed page library"
start "$work/show.out" "$work/show.err" env -i PATH=/usr/bin:/bin HOME="$home" \
  KESTROW_HOME="$home/kestrow" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$config" \
  XDG_RUNTIME_DIR="$work/runtime" KESTROW_PORT="$(random_port)" QT_QPA_PLATFORM=offscreen \
  QTWEBENGINE_DISABLE_SANDBOX=1 "$prefix$program"
pid=$started
page_library="$prefix/usr/lib/kestrow/libkestrow_page.so"
if ! wait_for 90 grep -q "$page_library" "/proc/$pid/maps"; then
  cat "$work/show.err"
  die "the shown window did not load $page_library"
fi
stop "$pid"

# A sign-in starts the entries in the autostart directory; systemd's generator is how GNOME and
# KDE sessions do it. While the package is installed the entry gives a unit; once the package is
# removed, TryExec keeps the sign-in from trying to start the missing program.
generator=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
if [ "$installed" = system ] && [ -x "$generator" ]; then
  step "sign-in autostart while installed and after removal"
  sign_in() {  # out dir
    rm -rf "$1"
    mkdir -p "$1"
    XDG_CONFIG_HOME="$config" XDG_CONFIG_DIRS="$work/no-system-config" "$generator" "$1" "$1" "$1"
  }
  unit="app-$app_id@autostart.service"
  sign_in "$work/generated"
  [ -f "$work/generated/$unit" ] || die "a sign-in does not start the installed program"
  env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq kestrow \
    >/dev/null </dev/null || die "apt-get purge failed"
  installed=""
  [ -f "$entry" ] || die "the autostart entry went with the package"
  sign_in "$work/generated"
  [ ! -e "$work/generated/$unit" ] || die "a sign-in after removal still starts the program"
fi

echo "== package: all checks passed"
