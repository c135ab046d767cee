#!/usr/bin/env bash
# Runs one command with every sanitizer report, of the command and of each program it starts,
# written to a file of its own, and fails when there is one. The end-to-end tests start the
# program and the deck simulator, keep their output in logs and end them with a signal, so a
# report from either (a leak at exit above all) would otherwise go unseen.
set -uo pipefail
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  export "$name=${!name:+${!name}:}log_path=$reports/report"
done
"$@"
status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== sanitizer report ${report##*/}:"
    cat "$report"
  done >&2
  exit 1
fi
exit "$status"
