#!/usr/bin/env bash
# Installs the Debian packages Vantrel needs to build, test and run.
# Safe to run twice: packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang clang-format clang-tidy libclang-rt-14-dev shellcheck
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # core
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev
  # the on-air text files' template (header-only Mustache)
  libkainjow-mustache-dev
  # platform layer
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # the library put out for the page, deflated
  zlib1g-dev
  libx11-dev libxcomposite-dev libxext-dev libxfixes-dev libxrender-dev libxtst-dev
  libcairo2-dev libpixman-1-dev libpango1.0-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # the page's font
  fonts-dejavu-core
  # the Debian package: icon drawing, building and checking it
  librsvg2-bin dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db groff-base
  # virtual display for tests and headless runs
  xvfb xauth x11-utils xdotool
  # a real EWMH window manager for the end-to-end loads (focus and raise rules differ with one)
  openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js runs the page tests; any recent node on PATH will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ESLint for the page check, at the versions in its lock file (a development tool, never shipped).
root=$(cd "$(dirname "$0")/.." && pwd)
page_check=$root/scripts/page-check
if ! cmp -s "$page_check/package-lock.json" "$page_check/node_modules/.installed-lock.json"; then
  npm ci --prefix "$page_check" --no-audit --no-fund --loglevel=error
  cp "$page_check/package-lock.json" "$page_check/node_modules/.installed-lock.json"
fi
