#!/bin/sh
# Whole-process comparison: `vantrel-inspect library` against a plain Node.js reader of the
# same 100,000-track database V2. Usage: compare_node.sh BUILD_DIR [RUNS]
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
i=$(best "$build/tools/inspect/vantrel-inspect" --home "$home" library)
n=$(best node "$here/node_parse_library.js" "$file")
echo "vantrel-inspect library: ${i} ms   node: ${n} ms   ratio: $(( n / (i > 0 ? i : 1) ))x"
