#!/usr/bin/env bash
# Static analysis of the project's own code under shell/ and app/src: clang-tidy with the
# checks in .clang-tidy, then cppcheck. Uses the compile database of a configured build
# (default: build/compile_commands.json). The sources only the Windows build compiles go through
# clang-tidy with --windows, from the mingw-w64 build's database (default: build-win, as
# scripts/test-windows.sh configures it), with clang aimed at that target.
#   scripts/lint.sh [build-dir] [files...]
#   scripts/lint.sh --windows [windows-build-dir] [linux-build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

windows_lint() {  # windows db, linux db
  local win_db=$1 db=$2
  for d in "$win_db" "$db"; do
    if [ ! -f "$root/$d/compile_commands.json" ]; then
      echo "lint: no $d/compile_commands.json; configure that build first" >&2
      exit 2
    fi
  done
  # The files only the Windows build compiles.
  mapfile -t win_files < <(git ls-files 'shell/src/*.cpp' 'app/src/*.cpp' | while read -r f; do
    grep -q "\"file\": \"$root/$f\"" "$root/$win_db/compile_commands.json" &&
      ! grep -q "\"file\": \"$root/$f\"" "$root/$db/compile_commands.json" && echo "$f"
  done)
  # clang reads the mingw-w64 C++ library's headers; its own stand in for GCC's built-ins.
  local cxx
  cxx=$(grep -m1 -o '/usr/bin/x86_64-w64-mingw32-g++[^ ]*' "$root/$win_db/compile_commands.json")
  local target_args=(-extra-arg-before=--target=x86_64-w64-mingw32)
  while read -r dir; do
    case $dir in */include/c++*) target_args+=("-extra-arg-before=-isystem$dir") ;; esac
  done < <(echo | "$cxx" -std=c++20 -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ /')
  echo "== clang-tidy, Windows (${#win_files[@]} files)"
  run-clang-tidy -p "$root/$win_db" -j "$(nproc)" -quiet "${target_args[@]}" \
    "${win_files[@]/#/$root/}" >"$root/$win_db/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "$root/$win_db/clang-tidy.log" | sort -u
    echo "clang-tidy: findings above (whole output in $win_db/clang-tidy.log)" >&2
    exit 1
  }
  echo "lint passed"
}

if [ "${1:-}" = --windows ]; then
  windows_lint "${2:-build-win}" "${3:-build}"
  exit 0
fi

db=${1:-build}
shift || true
if [ ! -f "$root/$db/compile_commands.json" ]; then
  echo "lint: no $db/compile_commands.json; configure that build first" >&2
  exit 2
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  # Only files the build compiles (the Windows ones are not in a Linux database).
  mapfile -t files < <(git ls-files 'shell/src/*.cpp' 'app/src/*.cpp' |
    while read -r f; do grep -q "\"file\": \"$root/$f\"" "$root/$db/compile_commands.json" && echo "$f"; done)
fi

echo "== clang-tidy (${#files[@]} files)"
run-clang-tidy -p "$root/$db" -j "$(nproc)" -quiet "${files[@]/#/$root/}" >"$root/$db/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$root/$db/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (whole output in $db/clang-tidy.log)" >&2
  exit 1
}

echo "== cppcheck"
for dir in shell/src app/src; do
  cppcheck --project="$root/$db/compile_commands.json" --file-filter="$root/$dir/*" \
    --enable=warning,performance,portability --std=c++20 --inline-suppr --library=qt \
    --suppress=missingIncludeSystem --error-exitcode=1 --quiet -j "$(nproc)" \
    --template='{file}:{line}: {severity}: {message} [{id}]'
done
echo "lint passed"
