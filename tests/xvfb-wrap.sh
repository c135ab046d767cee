#!/usr/bin/env bash
# Runs one command under a virtual X display of its own, so display tests never share a screen.
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
tmp=$(mktemp -d)
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension Composite >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
# No session bus here: keep GTK and WebKit from waiting for one.
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
"$@"
