#!/usr/bin/env bash
# Everything from a fresh Debian machine to a full test run: packages, build (warnings are
# errors), the static checks (format, layers, shell scripts, page scripts, clang-tidy), unit
# tests, page tests and the tests under a virtual display; then the core and platform tests
# again with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test-sanitized.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/check-format.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/check-shell.sh"
"$root/scripts/check-page.sh"
"$root/scripts/check-tidy.sh"
build=${VANTREL_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)"
"$root/scripts/test-sanitized.sh"
