#!/usr/bin/env bash
# Fails when an #include crosses a floor the wrong way. From the ground up:
#   text/                         nothing of the project
#   platform/*.h, *.cpp (seam)    text/ and the seam itself
#   platform/<folder>/ (Linux)    the seam and its own folders, never app/ or the core
#   serato/ screen/ loader/ bridge/ onair/
#                                 text/, the seam and each other; no platform folder and no
#                                 GUI, X11 or OCR library, so they build and test without them
#   app/                          anything
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

# A GUI, display, web server or OCR library's header, as the core must never include it.
gui='(gtk|gdk|gio|glib|libsoup|webkit2|X11|cairo|pango|pixman|tesseract|leptonica)[/.-]'
status=0

# check <what> <regex of forbidden include targets> <files...>
check() {
  local what=$1 forbidden=$2
  shift 2
  [ $# -eq 0 ] && return 0
  local hits
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($forbidden)" "$@" || true)
  if [ -n "$hits" ]; then
    echo "layers: $what" >&2
    echo "$hits" | sed 's/^/  src\//' >&2
    status=1
  fi
}

sources() { find "$@" -maxdepth "${depth:-10}" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort; }

core=()
for d in serato screen loader bridge onair; do [ -d "$d" ] && core+=("$d"); done
mapfile -t core_files < <(sources "${core[@]}")
mapfile -t text_files < <(sources text)
mapfile -t seam_files < <(depth=1 sources platform)
mapfile -t platform_files < <(find platform -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

check "a core folder includes a platform folder, app/ or a GUI library" "platform/[^/\"]+/|app/|$gui" "${core_files[@]}"
check "text/ includes another part of the project" "(platform|serato|screen|loader|bridge|onair|app)/" "${text_files[@]}"
check "the seam includes a platform folder, the core or app/" "platform/[^/\"]+/|(serato|screen|loader|bridge|onair|app)/|$gui" "${seam_files[@]}"
check "platform includes app/ or the core" "(serato|screen|loader|bridge|onair|app)/" "${platform_files[@]}"

[ $status -eq 0 ] && echo "layers: ${#core_files[@]} core, ${#text_files[@]} text, $((${#seam_files[@]} + ${#platform_files[@]})) platform files keep to their floors"
exit $status
