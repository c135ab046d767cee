#!/usr/bin/env bash
# Configures (the dev preset: optimised with debug info, warnings are errors) and builds Vantrel
# into build/ (or $VANTREL_BUILD_DIR). Extra arguments go to the configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
cd "$root"
cmake --preset dev -B "$build" "$@" >/dev/null
cmake --build "$build"
