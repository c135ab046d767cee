#!/usr/bin/env bash
# Fails when an #include crosses a floor the wrong way. From the ground up:
#   text/                         nothing of the project
#   platform/*.h, *.cpp (seam)    text/ and the seam itself
#   platform/<folder>/ (Linux)    the seam and its own folders, never app/ or the core
#   songs/ serato/ screen/ loader/ bridge/ onair/
#                                 text/, the seam and each other; no platform folder and no
#                                 GUI, X11 or OCR library, so they build and test without them
#   app/                          anything
# And three rules of direction:
#   songs/ includes nothing of the project but text/: the rules of which tracks are one song are
#     pure, and the Serato reader and whoever else groups tracks call them.
#   loader/ includes nothing of bridge/: the bridge hands the loader a request and a completion
#     (loader/load_port.h), so the load path runs one way.
#   The seam holds platform interfaces only: no class in a core folder derives from a class or
#     struct declared in platform/*.h. An interface the core implements (the screen reader, the
#     loader) is a core-to-core port and lives in the folder that implements it. The app may
#     implement seam interfaces (PageSettings keeps the settings over the settings file and the
#     network filter, as a port would over its own settings store; PageLog wraps the page view).
#     Only a base named on the class's first line is seen, as clang-format writes it.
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
for d in songs serato screen loader bridge onair; do [ -d "$d" ] && core+=("$d"); done
mapfile -t core_files < <(sources "${core[@]}")
mapfile -t text_files < <(sources text)
mapfile -t seam_files < <(depth=1 sources platform)
mapfile -t platform_files < <(find platform -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

check "a core folder includes a platform folder, app/ or a GUI library" "platform/[^/\"]+/|app/|$gui" "${core_files[@]}"
check "text/ includes another part of the project" "(platform|songs|serato|screen|loader|bridge|onair|app)/" "${text_files[@]}"
check "the seam includes a platform folder, the core or app/" "platform/[^/\"]+/|(songs|serato|screen|loader|bridge|onair|app)/|$gui" "${seam_files[@]}"
check "platform includes app/ or the core" "(songs|serato|screen|loader|bridge|onair|app)/" "${platform_files[@]}"
mapfile -t songs_files < <(sources songs)
check "songs/ includes more of the project than text/" "(platform|serato|screen|loader|bridge|onair|app)/" "${songs_files[@]}"
mapfile -t loader_files < <(sources loader)
check "the loader includes the bridge (it answers through the completion it was handed)" "bridge/" "${loader_files[@]}"

# The seam's interfaces, and any core class derived from one of them.
mapfile -t seam_types < <(grep -hoE '^(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' platform/*.h | awk '{print $2}' | sort -u)
if [ ${#seam_types[@]} -gt 0 ] && [ ${#core_files[@]} -gt 0 ]; then
  names=$(IFS='|'; echo "${seam_types[*]}")
  hits=$(grep -nE "^[[:space:]]*(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*([[:space:]]+final)?[[:space:]]*:[^;{]*[^A-Za-z0-9_](${names})([^A-Za-z0-9_]|$)" "${core_files[@]}" || true)
  if [ -n "$hits" ]; then
    echo "layers: a core folder implements a seam interface (move the interface to that folder)" >&2
    echo "$hits" | sed 's/^/  src\//' >&2
    status=1
  fi
fi

[ $status -eq 0 ] && echo "layers: ${#core_files[@]} core, ${#text_files[@]} text, $((${#seam_files[@]} + ${#platform_files[@]})) platform files keep to their floors"
exit $status
