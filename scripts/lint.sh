#!/usr/bin/env bash
# Static analysis of the project's own code under shell/ and app/src: clang-tidy with the
# checks in .clang-tidy, then cppcheck. Uses the compile database of a configured build
# (default: build/compile_commands.json).
#   scripts/lint.sh [build-dir] [files...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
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
