#!/bin/sh
# Whole-process comparison on a 100,000-track database V2: `vantrel-inspect library --columns`
# (the column form, what the application sends its page) and `vantrel-inspect library` (Serato's
# one-object-per-track document, which the application never sends) against a plain Node.js
# reader making that object document. Each figure names its form.
# Usage: compare_node.sh BUILD_DIR [RUNS]
set -eu
build=${1:?usage: compare_node.sh BUILD_DIR [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
"$build/tools/fixture/vantrel-fixture" --home "$home" --tracks 100000 --no-master --sessions 0 \
  --no-history-database >/dev/null
file="$home/Music/_Serato_/database V2"
echo "file: $(stat -c %s "$file") bytes"
cat "$file" >/dev/null  # warm the page cache
"$build/tools/inspect/vantrel-inspect" --home "$home" library >"$home/inspect.json"
node "$here/node_parse_library.js" "$file" >"$home/node.json"
# Same document (key order carries no meaning).
node -e 'const c=(v)=>v&&typeof v==="object"&&!Array.isArray(v)?Object.keys(v).sort().map(k=>[k,c(v[k])]):Array.isArray(v)?v.map(c):v;
  const [a,b]=process.argv.slice(1).map(f=>JSON.stringify(c(require(f))));
  if (a!==b) { console.error("documents differ"); process.exit(1); }' "$home/inspect.json" "$home/node.json"
best() {  # best wall time of $runs runs, in ms
  b=999999
  for _ in $(seq "$runs"); do
    s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 )); [ "$t" -lt "$b" ] && b=$t
  done
  echo "$b"
}
c=$(best "$build/tools/inspect/vantrel-inspect" --home "$home" library --columns)
i=$(best "$build/tools/inspect/vantrel-inspect" --home "$home" library)
n=$(best node "$here/node_parse_library.js" "$file")
echo "vantrel-inspect library --columns (columns, what the application sends): ${c} ms"
echo "vantrel-inspect library (objects, not sent): ${i} ms   node (objects): ${n} ms"
