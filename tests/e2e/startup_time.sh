#!/usr/bin/env bash
# Start-up time: from launching vantrel to the first libraryFromMac call it makes in the page,
# on a demo home of N tracks (default 10000), under a virtual display. Not part of ctest: a
# figure to read, not a pass or fail.
#   tests/e2e/startup_time.sh [BUILD_DIR] [TRACKS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tracks=${2:-10000}
runs=${3:-5}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work: $work"
"$build/tools/fixture/vantrel-fixture" --home "$work/home" --tracks "$tracks" >/dev/null
cat >"$work/measure.sh" <<INNER
set -euo pipefail
for i in \$(seq 1 $runs); do
  log="$work/page-\$i.log"
  : >"\$log"
  start=\$(date +%s.%N)
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache-\$i" \
    XDG_DATA_HOME="$work/data-\$i" \
    VANTREL_PAGE_LOG="\$log" "$build/src/app/vantrel" >/dev/null 2>&1 &
  pid=\$!
  for _ in \$(seq 1 600); do grep -q 'libraryFromMac(' "\$log" && break; sleep 0.05; done
  kill \$pid; wait \$pid 2>/dev/null || true
  first=\$(grep -m1 'libraryFromMac(' "\$log" | cut -d' ' -f1)
  # The page's "ready" starts the library read, which first shows its status line.
  ready=\$(grep -m1 'READING YOUR SERATO LIBRARY' "\$log" | cut -d' ' -f1)
  echo "run \$i: launch to libraryFromMac \$(echo "\$first - \$start" | bc) s" \
    "(launch to the page's ready \$(echo "\$ready - \$start" | bc) s," \
    "ready to libraryFromMac \$(echo "\$first - \$ready" | bc) s)"
done
INNER
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "$tracks tracks ($(du -h "$work/home/Music/_Serato_/database V2" | cut -f1) database V2):"
"$root/tests/xvfb-wrap.sh" bash "$work/measure.sh"
