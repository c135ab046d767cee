#!/usr/bin/env bash
# Start-up time: from launching vantrel to a usable DJ view (the library's songs drawn, marked
# after the first paint of them, then the search index made) on a demo home of N tracks (default
# 10000), under a virtual display, with the first libraryFromMac call on the way. Not part of
# ctest: a figure to read, not a pass or fail. The page's own clock marks are read through the test hook.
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
# Asks the running page for [view drawn, search ready] (ms since 1970) until both are there.
marks() {
  local hook=\$1
  for _ in \$(seq 1 300); do
    rm -f "\$hook/result.json"
    echo '[window.UI && UI.viewAt || 0, window.UI && UI.searchAt || 0, UI.ingestMs, UI.buildMs, performance.timeOrigin]' >"\$hook/eval.tmp"
    mv "\$hook/eval.tmp" "\$hook/eval.js"
    for _ in \$(seq 1 100); do [ -f "\$hook/result.json" ] && break; sleep 0.02; done
    local v
    v=\$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); v=r.get("value") or [0,0]; print(v[0]/1000, v[1]/1000, v[2], v[3], v[4]/1000) if v[0] and v[1] else print("")' "\$hook/result.json" 2>/dev/null || true)
    [ -n "\$v" ] && { echo "\$v"; return; }
    sleep 0.1
  done
  echo "0 0"
}
for i in \$(seq 1 $runs); do
  log="$work/page-\$i.log"
  hook="$work/hook-\$i"
  : >"\$log"
  mkdir -m 700 "\$hook"  # the hook takes only a folder nobody else can write
  start=\$(date +%s.%N)
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache-\$i" \
    XDG_DATA_HOME="$work/data-\$i" VANTREL_TEST_HOOK="\$hook" \
    VANTREL_PAGE_LOG="\$log" "$build/src/app/vantrel" >/dev/null 2>&1 &
  pid=\$!
  for _ in \$(seq 1 600); do grep -q 'libraryFromMac(' "\$log" && break; sleep 0.05; done
  read -r view search inpage work origin < <(marks "\$hook")
  kill \$pid; wait \$pid 2>/dev/null || true
  first=\$(grep -m1 'libraryFromMac(' "\$log" | cut -d' ' -f1)
  # The page's "ready" starts the library read, which first shows its status line.
  ready=\$(grep -m1 'READING YOUR SERATO LIBRARY' "\$log" | cut -d' ' -f1)
  echo "run \$i: launch to DJ view \$(echo "\$view - \$start" | bc) s," \
    "to search ready \$(echo "\$search - \$start" | bc) s" \
    "(to the page's ready \$(echo "\$ready - \$start" | bc) s," \
    "to libraryFromMac \$(echo "\$first - \$start" | bc) s; page origin \$(echo "\$origin - \$start" | bc) s, in page \$inpage ms, work \$work ms)"
done
INNER
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "$tracks tracks ($(du -h "$work/home/Music/_Serato_/database V2" | cut -f1) database V2):"
"$root/tests/xvfb-wrap.sh" bash "$work/measure.sh"
