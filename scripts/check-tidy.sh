#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every .cpp file of src/ and tools/ that the build compiles, in
# parallel, with the build's own flags; any finding fails. Needs a configured build directory
# (build/ or $VANTREL_BUILD_DIR) for compile_commands.json.
#
#   scripts/check-tidy.sh                  every file (what the test command runs)
#   scripts/check-tidy.sh --changed [REF]  the everyday loop: only the .cpp files changed since
#                                          REF (default main), committed or not, and those that
#                                          include a changed header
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
if [ "${1:-}" = "--changed" ]; then
  ref=${2:-main}
  base=$(git -C "$root" merge-base "$ref" HEAD)
  mapfile -t changed < <({
    git -C "$root" diff --name-only "$base" -- src tools
    git -C "$root" ls-files --others --exclude-standard -- src tools
  } | sort -u)
  picked=()
  for file in "${files[@]}"; do
    rel=${file#"$root"/}
    for c in "${changed[@]}"; do
      # A header counts for every compiled file that names it in an #include: from src/ or
      # tools/ ("serato/decks.h"), or by its bare name beside it ("deck_model.h").
      if [ "$rel" = "$c" ] ||
        { [[ $c == *.h ]] && grep -qF -e "#include \"${c#*/}\"" "$file"; } ||
        { [[ $c == *.h ]] && [ "$(dirname "$rel")" = "$(dirname "$c")" ] &&
          grep -qF -e "#include \"${c##*/}\"" "$file"; }; then
        picked+=("$file")
        break
      fi
    done
  done
  files=("${picked[@]}")
  if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no compiled file changed since $ref"
    exit 0
  fi
fi
start=$SECONDS
# xargs fails when any clang-tidy run fails; --quiet keeps the clean files silent.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" 2> >(grep -v 'warnings generated\|^Suppressed\|^Use -header-filter\|NOLINT' >&2)
echo "tidy: ${#files[@]} files clean in $((SECONDS - start)) s"
