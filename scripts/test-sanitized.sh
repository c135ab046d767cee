#!/usr/bin/env bash
# The core and platform tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $VANTREL_ASAN_BUILD_DIR); the fuzz corpora replay in the same build. Any
# sanitizer report fails its test. Leaks are reported too, except those inside fontconfig,
# JavaScriptCore, GLib and libdbus (scripts/lsan.supp), which the display tests and the program
# meet in those libraries. The program itself runs once, from start to exit, in one end-to-end
# load without a window manager (sanitized_e2e_load); the other end-to-end runs, the page tests
# (Node) and the package checks add nothing here. UBSan's vptr check is off in what links WebKit
# (src/platform/CMakeLists.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_ASAN_BUILD_DIR:-$root/build-asan}
jobs=${VANTREL_JOBS:-$(nproc)}

# -O1 keeps the build quick and the stacks readable; every report stops the program.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_FLAGS="-fno-sanitize-recover=all" -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all" \
  -DVANTREL_SANITIZE=address,undefined -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_init_order=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "$jobs" -E '^(page_node|e2e_.*|package_.*)$'
