#!/usr/bin/env bash
# The Windows installer: first the package's tables and properties as msiinfo reads them, then
# installer_tests.exe (install, upgrade, downgrade, uninstall) in a fresh Wine prefix of its
# own, with Wine's home and desktop directories in a temporary directory, never in $HOME, and an
# X display of its own for the windowed program.
# Usage: installer_test.sh WORK_DIR INSTALLER_TESTS_EXE MSI VERSION PROGRAM NEXT_MSI NEXT_VERSION
#        NEXT_PROGRAM UPGRADE_CODE
set -euo pipefail
work=$1 tests_exe=$2 msi=$3 version=$4 program=$5
next_msi=$6 next_version=$7 next_program=$8 upgrade_code=$9

# --- The package's tables ---------------------------------------------------------------
failed=0
check() {  # what, wanted, got
  if [ "$2" == "$3" ]; then
    printf 'ok    %-34s %s\n' "$1" "$3"
  else
    printf 'FAIL  %-34s got "%s", wanted "%s"\n' "$1" "$3" "$2"
    failed=1
  fi
}
export_table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }  # rows only
row() {  # table, first column -> the other columns of that row, tab-separated
  export_table "$1" | awk -F'\t' -v k="$2" '$1 == k' | cut -f2-
}
property() { row Property "$1" | grep . || echo "(none)"; }

tables=$(msiinfo tables "$msi" | sort | tr '\n' ' ')
for table in Binary Component CustomAction Directory Feature File Icon LaunchCondition Media \
  Property Registry Shortcut Upgrade; do
  check "table $table" yes "$(grep -qw "$table" <<<"$tables" && echo yes || echo no)"
done
check ProductVersion "$version" "$(property ProductVersion)"
check ProductName Kestrow "$(property ProductName)"
check Manufacturer "Kestrow developers" "$(property Manufacturer)"
check UpgradeCode "{$upgrade_code}" "$(property UpgradeCode)"
check "ALLUSERS (per-user: unset)" "(none)" "$(property ALLUSERS)"
check ARPPRODUCTICON kestrow.ico "$(property ARPPRODUCTICON)"
suminfo=$(msiinfo suminfo "$msi")
check "platform and language" "x64;1033" "$(sed -n 's/^Template: //p' <<<"$suminfo")"
source_flags=$(sed -n 's/^Source: \([0-9]*\).*/\1/p' <<<"$suminfo")
# Word count bit 8: no elevation needed.
check "needs no administrator" yes "$( ((source_flags & 8)) && echo yes || echo no)"
check "installs into" $'LocalPrograms\tKestrow' "$(row Directory INSTALLDIR)"
check "  which is in" $'LocalAppDataFolder\tPrograms' "$(row Directory LocalPrograms)"
check "files" "kestrow.exe" "$(export_table File | cut -f3)"
check "Start-menu shortcut" $'ProgramMenuFolder\tKestrow' "$(row Shortcut KestrowShortcut | cut -f1,2)"
check "  its icon" kestrow.ico "$(row Shortcut KestrowShortcut | cut -f8)"
check "downgrade refused" "NOT WIX_DOWNGRADE_DETECTED" \
  "$(export_table LaunchCondition | cut -f1)"
check "  with a message" yes \
  "$(export_table LaunchCondition | cut -f2 | grep -q 'newer version of Kestrow' && echo yes || echo no)"
check "sign-in entry removed on" 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE' \
  "$(row InstallExecuteSequence RemoveStartAtSignIn | cut -f1)"
check "  deferred, as the user" 1089 "$(row CustomAction RemoveStartAtSignIn | cut -f1)"
check "  told the installed program" $'RemoveStartAtSignIn\t[INSTALLDIR]kestrow.exe' \
  "$(row CustomAction SetRemoveStartAtSignIn | cut -f2,3)"
check "  just before, on the same condition" $'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE\t3399' \
  "$(row InstallExecuteSequence SetRemoveStartAtSignIn)"
check "running Kestrow ended on" 'WIX_UPGRADE_DETECTED OR REMOVE="ALL"' "$(row InstallExecuteSequence CloseKestrow | cut -f1)"
check "  before files are checked" yes \
  "$( (($(row InstallExecuteSequence CloseKestrow | cut -f2) < $(row InstallExecuteSequence InstallValidate | cut -f2))) && echo yes || echo no)"
[ "$failed" -eq 0 ] || exit 1

# --- Under Wine -------------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work/home" "$work/prefix"
export WINEPREFIX="$work/prefix"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DESKTOP_DIR="$work/home/Desktop"
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# One Wine server for the run, stopped at the end; its output never reaches CTest's pipes.
x_pid=""
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -z "$x_pid" ] || kill "$x_pid" 2>/dev/null || true
}
trap stop_wine EXIT
# The windowed program needs an X display: one of the test's own, with no window manager, as the
# program starts in the tray with its window hidden. KESTROW_INSTALLER_DISPLAY picks the display
# number; otherwise Xvfb takes a free one.
unset WAYLAND_DISPLAY
if [ -n "${KESTROW_INSTALLER_DISPLAY:-}" ]; then
  Xvfb "$KESTROW_INSTALLER_DISPLAY" -screen 0 1024x768x24 -nolisten tcp </dev/null \
    >"$work/xvfb.log" 2>&1 &
  x_pid=$!
  export DISPLAY=$KESTROW_INSTALLER_DISPLAY
else
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  x_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
fi
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >"$work/wine-start.log" 2>&1 || {
  cat "$work/wine-start.log"
  exit 1
}

winpath() { winepath -w "$1" 2>/dev/null; }
export KESTROW_TEST_PACKAGE KESTROW_TEST_VERSION=$version KESTROW_TEST_PROGRAM
export KESTROW_TEST_NEXT_PACKAGE KESTROW_TEST_NEXT_VERSION=$next_version KESTROW_TEST_NEXT_PROGRAM
export KESTROW_TEST_UPGRADE_CODE="{$upgrade_code}"
KESTROW_TEST_PACKAGE=$(winpath "$msi")
KESTROW_TEST_PROGRAM=$(winpath "$program")
KESTROW_TEST_NEXT_PACKAGE=$(winpath "$next_msi")
KESTROW_TEST_NEXT_PROGRAM=$(winpath "$next_program")
# Wine's helper processes inherit the output streams: the test's output goes to a file.
status=0
wine "$tests_exe" </dev/null >"$work/tests.out" 2>&1 || status=$?
cat "$work/tests.out"
# The prefix takes some 700 MB; it stays only when it has something to show.
if [ "$status" -eq 0 ]; then
  stop_wine
  rm -rf "$work"
fi
exit "$status"
