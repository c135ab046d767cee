#!/usr/bin/env bash
# Makes the Debian package and checks it without installing it on the machine.
#   build DIR VERSION CPACK_CONFIG CPACK   make DIR/vantrel_VERSION_amd64.deb with the cpack
#                                          program CPACK, and unpack it to DIR/root
#   lintian DIR VERSION SOURCE_DIR         no lintian error or warning (notes are allowed)
#   contents DIR VERSION SOURCE_DIR        exactly the expected files; the control fields
#   metadata DIR VERSION SOURCE_DIR        desktop entry, metainfo, icon, manual pages, changelog
#   installed DIR VERSION SOURCE_DIR       the unpacked programs run from their root
#   hook DIR VERSION SOURCE_DIR [HOOKED]   the unpacked programs have no test hook; HOOKED, a
#                                          program built with one, shows the checks can see it
set -euo pipefail
step=$1 dir=$2 version=$3
deb="$dir/vantrel_${version}_amd64.deb"
root="$dir/root"
app_id=io.github.vantrel.Vantrel

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case "$step" in
build)
  config=$4 cpack=$5
  rm -rf "$dir"
  mkdir -p "$dir"
  "$cpack" --config "$config" -G DEB -B "$dir" >"$dir/cpack.log" 2>&1 || {
    cat "$dir/cpack.log" >&2
    fail "cpack could not make the package"
  }
  [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$dir")"
  dpkg-deb -x "$deb" "$root"
  echo "made $deb"
  ;;

lintian)
  # Notes are allowed; an error or a warning fails. (Running as root, lintian says it would
  # rather not: that line is no finding.)
  out=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || {
    echo "$out" >&2
    fail "lintian found errors or warnings"
  }
  echo "$out"
  ;;

contents)
  source_dir=$4
  # The page ships as it is in the source tree, less its README, tests and node modules.
  page=$(cd "$source_dir/page" &&
    find . \( -name node_modules -o -name tests \) -prune -o -type f ! -name README.md -print |
    sed 's#^\./#./usr/share/vantrel/page/#')
  grep -qx './usr/share/vantrel/page/index.html' <<<"$page" || fail "the source page has no index.html"
  expected=$(sort <<EOF_LIST
./usr/bin/vantrel
./usr/bin/vantrel-inspect
./usr/lib/x86_64-linux-gnu/vantrel/vantrel-ocr.so
./usr/share/applications/$app_id.desktop
./usr/share/doc/vantrel/changelog.gz
./usr/share/doc/vantrel/copyright
./usr/share/icons/hicolor/128x128/apps/vantrel.png
./usr/share/icons/hicolor/scalable/apps/vantrel.svg
./usr/share/man/man1/vantrel-inspect.1.gz
./usr/share/man/man1/vantrel.1.gz
./usr/share/metainfo/$app_id.metainfo.xml
$page
EOF_LIST
  )
  # Files and links; the folders holding them follow.
  actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the package's files differ from the expected list (< expected, > in the package)"
  fi
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = vantrel ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
  depends=$(field Depends)
  echo "Depends: $depends"
  # Computed from the programs' libraries, plus the recognizer's English data.
  for needed in tesseract-ocr-eng libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libtesseract5 libsqlite3-0 libicu72; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
  done
  ;;

metadata)
  source_dir=$4
  desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
  metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
  appstreamcli validate --no-net "$metainfo" || fail "metainfo"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
  # The tree as installed: the metainfo's desktop entry is there.
  appstreamcli validate-tree --no-net "$root" || fail "metainfo with the installed tree"
  grep -q "^## $version " "$source_dir/CHANGELOG.md" || fail "CHANGELOG.md has no entry for $version"
  # The screenshot is the panel as it now is: slim, the size the metainfo states.
  shot=$(file -b "$source_dir/packaging/screenshot.png")
  slim=$(sed -n 's/^inline constexpr double kSlimHeight = \([0-9]*\);$/\1/p' \
    "$source_dir/src/platform/panel_geometry.h")
  [[ "$shot" == "PNG image data, 900 x $slim,"* ]] || fail "screenshot.png is not the slim panel: $shot"
  grep -q "<image type=\"source\" width=\"900\" height=\"$slim\">" "$metainfo" ||
    fail "the metainfo's screenshot size is not 900 x $slim"
  grep -qx 'Icon=vantrel' "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry's icon"
  icon=$(file -b "$root/usr/share/icons/hicolor/128x128/apps/vantrel.png")
  [[ "$icon" == "PNG image data, 128 x 128,"* ]] || fail "128 px icon: $icon"
  for page in vantrel vantrel-inspect; do
    gz="$root/usr/share/man/man1/$page.1.gz"
    zcat "$gz" | grep -q "\"Vantrel $version\"" || fail "$page.1 does not show version $version"
    # man prints troff's complaints about the page on standard error.
    warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
  done
  ;;

installed)
  # The programs run from the unpacked root with the system's libraries, as they would from /usr.
  [ "$("$root/usr/bin/vantrel-inspect" --version)" = "vantrel-inspect $version" ] ||
    fail "installed vantrel-inspect --version"
  [ "$(env -u DISPLAY "$root/usr/bin/vantrel" --version)" = "vantrel $version" ] ||
    fail "installed vantrel --version"
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  [ "$("$root/usr/bin/vantrel-inspect" --home "$home" library)" = null ] ||
    fail "installed vantrel-inspect library on an empty home"
  # The program looks for its page at ../share/vantrel/page beside its own folder.
  [ -f "$root/usr/bin/../share/vantrel/page/index.html" ] || fail "no page where the program looks"
  # And for its text recognizer at ../lib/x86_64-linux-gnu/vantrel, a module whose libraries all resolve.
  module=$root/usr/bin/../lib/x86_64-linux-gnu/vantrel/vantrel-ocr.so
  [ -f "$module" ] || fail "no text recognizer where the program looks"
  ! ldd "$module" | grep -q 'not found' || fail "the text recognizer lacks libraries: $(ldd "$module")"
  # Stripped: a RelWithDebInfo build must not ship its debug information.
  for program in bin/vantrel bin/vantrel-inspect lib/x86_64-linux-gnu/vantrel/vantrel-ocr.so; do
    file -b "$root/usr/$program" | grep -q ', stripped' || fail "$program is not stripped"
  done
  ;;

hook)
  # Whoever can set the program's environment must not be able to run script in its page: the
  # test hook is for development builds only. Neither its names nor a run show it.
  source_dir=$4 hooked=${5:-}
  names='VANTREL_TEST_HOOK|__vantrelCalls|eval\.js|result\.json|TestHook|HookFolder'
  hook_names() { strings -a "$1" | grep -Eo "$names" | sort -u | tr '\n' ' ' || true; }
  for program in bin/vantrel bin/vantrel-inspect lib/x86_64-linux-gnu/vantrel/vantrel-ocr.so; do
    found=$(hook_names "$root/usr/$program")
    [ -z "$found" ] || fail "$program holds the test hook: $found"
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # ran PROGRAM: whether PROGRAM, started with $VANTREL_TEST_HOOK naming a folder of the user's
  # own holding an eval.js, ran the script (the hook writes its answer to result.json), in $ran.
  ran() {
    local run="$work/$2"
    mkdir -p "$run/home"
    mkdir -m 700 "$run/hook"
    echo '"ran " + (20 + 22)' >"$run/hook/eval.js"
    "$source_dir/tests/xvfb-wrap.sh" "$0" hook-run "$1" "$run" || fail "$1 did not start"
    ran=no
    if [ -f "$run/hook/result.json" ]; then ran=yes; fi
  }
  ran "$root/usr/bin/vantrel" installed
  [ "$ran" = no ] || fail "the installed vantrel ran \$VANTREL_TEST_HOOK's eval.js"
  if [ -n "$hooked" ]; then
    [ -n "$(hook_names "$hooked")" ] || fail "no hook names found in $hooked, which has the hook"
    ran "$hooked" hooked
    [ "$ran" = yes ] || fail "$hooked, which has the hook, did not run its eval.js"
  fi
  echo "no test hook in the package"
  ;;

hook-run)
  # (The hook step's run, under a virtual display.) Starts PROGRAM on the empty home RUN/home
  # with RUN/hook as its hook folder, waits until the page is up (the program's first call into
  # it in $VANTREL_PAGE_LOG) and then for the hook's answer, which comes within a second, for up
  # to ten.
  program=$2 run=$3
  : >"$run/page.log"
  HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache" \
    XDG_DATA_HOME="$run/data" VANTREL_TEST_HOOK="$run/hook" VANTREL_PAGE_LOG="$run/page.log" \
    "$program" >"$run/out" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 600); do
    [ -s "$run/page.log" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$run/page.log" ] || { cat "$run/out" >&2; fail "$program never called into its page"; }
  for _ in $(seq 1 100); do
    [ -f "$run/hook/result.json" ] && break
    sleep 0.1
  done
  ;;

*)
  fail "unknown step '$step'"
  ;;
esac
