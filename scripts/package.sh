#!/usr/bin/env bash
# Builds Vantrel as the release preset does and makes its Debian package,
# build-release/vantrel_<version>_amd64.deb (the build folder is $VANTREL_BUILD_DIR when set).
# Prints the package's path last.
#
# The build is one of its own, without tests, benchmarks or the test hook, so that making a
# package never turns the hook off in the development build/ that the tests need it in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build-release}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANTREL_BUILD_TYPE:-Release}" \
  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF -DVANTREL_TEST_HOOK=OFF >/dev/null
cmake --build "$build" --target vantrel vantrel-inspect vantrel_packaging_files
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/vantrel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package: cpack made no $deb" >&2; exit 1; }
echo "$deb"
