#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: the compiler
# tool chain and -dev libraries, Chromium with its driver, the WebKitGTK driver
# and Xvfb, ImageMagick (its import takes a picture of the virtual screen), a
# colour emoji font (the page's texts carry emoji), and the front end's npm
# packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libsqlite3-dev libzip-dev
  libbrotli-dev uuid-dev libcpp-httplib-dev libssl-dev libzstd-dev libbz2-dev nettle-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver libx11-dev libxext-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium chromium-driver python3 python3-selenium
  xvfb xauth dbus-x11 xdotool zip unzip nodejs npm
  imagemagick fonts-noto-color-emoji
)
missing=()
for p in "${packages[@]}"; do
  # A Node.js from another source (one that brings its own npm) conflicts
  # with Debian's npm package: keep it when the commands are there.
  case "$p" in nodejs | npm) command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
