#!/usr/bin/env bash
# Fails when a tracked shell script (and CI's entry script) has a shellcheck finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -- '*.sh' .ci/run 2>/dev/null || true)
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find scripts tests tools bench packaging -name '*.sh' -not -path '*/node_modules/*')
fi
shellcheck "${files[@]}"
echo "shellcheck: ${#files[@]} scripts clean"
