#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every .cpp file of src/ and tools/ that the build compiles, in
# parallel, with the build's own flags; any finding fails. Needs a configured build directory
# (build/ or $VANTREL_BUILD_DIR) for compile_commands.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
jobs=${VANTREL_JOBS:-$(nproc)}
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "tidy: $db is missing; configure the build first" >&2
  exit 1
fi
mapfile -t files < <(grep -o '"file": *"[^"]*"' "$db" | sed 's/"file": *"//; s/"$//' |
  grep -E "^$root/(src|tools)/.*\.cpp$" | sort -u)
start=$SECONDS
# xargs fails when any clang-tidy run fails; --quiet keeps the clean files silent.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" 2> >(grep -v 'warnings generated\|^Suppressed\|^Use -header-filter\|NOLINT' >&2)
echo "tidy: ${#files[@]} files clean in $((SECONDS - start)) s"
