#!/usr/bin/env bash
# Sets everything up and runs Vantrel.
#
# - Installs the Debian packages (scripts/install-deps.sh) and builds into build/
#   (or $VANTREL_BUILD_DIR).
# - With a Serato library at ~/Music/_Serato_: runs Vantrel on it.
# - Without one: writes a demo Serato home (~/.cache/vantrel/demo-home, with crates) and starts
#   the deck simulator in Serato's place, its browser showing the demo library, a track on each
#   deck and deck 2 playing; Vantrel runs with its HOME pointed at the demo home.
# - Without a display ($DISPLAY unset): starts a virtual display ($VANTREL_RUN_SCREEN, default
#   1920x1080x24), runs for $VANTREL_RUN_SECONDS
#   (default 30) seconds, and writes screenshots of the panel and the simulator plus the info
#   lines the page received into $VANTREL_RUN_OUT (default build/run/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
# The demo's load goes through the test hook, so the build has it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANTREL_BUILD_TYPE:-RelWithDebInfo}" \
  -DVANTREL_TEST_HOOK=ON >/dev/null
cmake --build "$build" --target vantrel vantrel-fixture vantrel-decksim vantrel-screenshot

vantrel="$build/src/app/vantrel"
fixture="$build/tools/fixture/vantrel-fixture"
decksim="$build/tools/decksim/vantrel-decksim"
screenshot="$build/src/app/vantrel-screenshot"

children=()
tmp=$(mktemp -d)
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -screen 0 "${VANTREL_RUN_SCREEN:-1920x1080x24}" -nolisten tcp +extension Composite >"$tmp/xvfb.log" 2>&1 &
  children+=($!)
  for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  if [ ! -s "$tmp/display" ]; then
    echo "run: the virtual display did not start" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  DISPLAY=":$(head -n1 "$tmp/display")"
  export DISPLAY
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  echo "run: no display here; started a virtual one at $DISPLAY"
fi

vantrel_home=$HOME
if [ -d "$HOME/Music/_Serato_" ]; then
  echo "run: using your Serato library in $HOME/Music/_Serato_"
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantrel
  vantrel_home="$cache/demo-home"
  echo "run: no ~/Music/_Serato_ here; writing a demo Serato home to $vantrel_home"
  rm -rf "$vantrel_home"
  mkdir -p "$cache"
  "$fixture" --home "$vantrel_home" --tracks "${VANTREL_DEMO_TRACKS:-2000}" >"$cache/demo-home.txt"

  # The deck simulator stands in for Serato: its browser lists the demo library and crates, and
  # its decks start with what the demo history leaves on them.
  mkfifo "$tmp/decksim"
  "$decksim" --home "$vantrel_home" <"$tmp/decksim" >"$cache/decksim.log" 2>"$cache/decksim.err" &
  children+=($!)
  exec 4>"$tmp/decksim"
  echo "play 2" >&4
  echo "run: deck simulator started (deck 2 playing)"
fi

out=${VANTREL_RUN_OUT:-$build/run}
mkdir -p "$out"
page_log="$out/page-calls.log"
: >"$page_log"

if [ "$headless" = 0 ]; then
  echo "run: starting Vantrel (close the panel to quit)"
  HOME="$vantrel_home" "$vantrel" || true
  exit 0
fi

# On the demo home the run also loads a song: a tap on L in the page (through the program's
# test hook), typed into the simulator's browser by the deck loader.
hook_env=()
demo_load=0
if [ "$vantrel_home" != "$HOME" ]; then
  demo_load=1
  mkdir -m 700 "$tmp/hook"  # the hook takes only a folder nobody else can write
  hook_env=(VANTREL_TEST_HOOK="$tmp/hook")
fi
env HOME="$vantrel_home" VANTREL_PAGE_LOG="$page_log" "${hook_env[@]}" "$vantrel" >"$out/vantrel.out" 2>&1 &
vantrel_pid=$!
children+=("$vantrel_pid")
seconds=${VANTREL_RUN_SECONDS:-30}
echo "run: Vantrel is running; taking screenshots in $seconds seconds"
if [ "$demo_load" = 1 ] && [ "$seconds" -ge 25 ]; then
  sleep 12
  master="$vantrel_home/Library/Application Support/Serato/Library/master.sqlite"
  song=$(sqlite3 -separator $'\t' "$master" "SELECT name, artist FROM asset WHERE id NOT IN
    (SELECT asset_id FROM history_entry WHERE end_time = -1) AND name NOT GLOB '*[\\\"]*'
    AND artist NOT GLOB '*[\\\"]*' ORDER BY id LIMIT 1 OFFSET 40")
  title=${song%%$'\t'*}
  artist=${song#*$'\t'}
  echo "run: loading \"$title\" by $artist onto deck L"
  cat >"$tmp/hook/eval.tmp" <<JS
(function () {
  var q = document.getElementById('q');
  q.value = "$title";
  q.dispatchEvent(new Event('input'));
  setTimeout(function () {
    var row = Array.from(document.querySelectorAll('#list .row')).find(function (r) {
      return r.__item && r.__item.c && r.__item.c[0] === "$title" && r.__item.c[1] === "$artist";
    });
    if (row) row.querySelector('button.ld.L').click();
  }, 1500);
  return true;
})()
JS
  mv "$tmp/hook/eval.tmp" "$tmp/hook/eval.js"
  sleep $((seconds - 12))
else
  sleep "$seconds"
fi
"$screenshot" "$out/panel.png" Vantrel || true
"$screenshot" "$out/simulator.png" "Serato DJ Pro" || true
"$screenshot" "$out/screen.png" || true
grep -o 'window.Dravio.macInfo(.*)$' "$page_log" | sed 's/^window.Dravio.macInfo(//; s/)$//' >"$out/info-lines.txt" || true
echo "run: wrote"
for f in panel.png simulator.png screen.png info-lines.txt page-calls.log; do
  [ -e "$out/$f" ] && echo "  $out/$f"
done
echo "run: info lines the page received:"
sed 's/^/  /' "$out/info-lines.txt"
if [ "$demo_load" = 1 ]; then
  echo "run: load answers the page received:"
  grep -o 'window.Dravio.loaded(.*)$' "$page_log" | sed 's/^window.Dravio./  /' || echo "  (none)"
  grep '^\[Vantrel LOAD\]' "$out/vantrel.out" | sed 's/^/  /' || true
fi
