#!/usr/bin/env bash
# The core and platform tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (the asan preset); the fuzz corpora replay in the same build. Any
# sanitizer report fails its test. Leaks are reported too, except those inside fontconfig,
# JavaScriptCore, GLib and libdbus (scripts/lsan.supp), which the display tests and the program
# meet in those libraries. The program itself runs once, from start to exit, in one end-to-end
# load without a window manager (sanitized_e2e_load); the other end-to-end runs, the page tests
# (Node) and the package checks add nothing here. UBSan's vptr check is off in what links WebKit
# (src/platform/CMakeLists.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VANTREL_JOBS:-$(nproc)}
cd "$root"
# The preset holds the flags (-O1 keeps the build quick and the stacks readable; every report
# stops the program), the sanitizer options and the tests left out.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
