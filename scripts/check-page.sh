#!/usr/bin/env bash
# ESLint over the page's scripts (scripts/page-check/eslint.config.js declares their shared
# globals). The install script puts ESLint in scripts/page-check/node_modules; nothing is fetched
# here, and a machine without it fails instead of skipping the check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
eslint=scripts/page-check/node_modules/.bin/eslint
if [ ! -x "$eslint" ]; then
  echo "page check: $eslint is missing; run scripts/install-deps.sh" >&2
  exit 1
fi
"$eslint" --no-config-lookup --max-warnings 0 -c scripts/page-check/eslint.config.js \
  page/logic.js page/store.js page/ui.js page/library_worker.js \
  src/platform/soup/overlay/feed.js src/platform/soup/overlay/show.js
echo "page check: logic.js, store.js, ui.js, library_worker.js and the overlay scripts clean"
