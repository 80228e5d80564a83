#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Safe to run again.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin qt6-tools-dev-tools qt6-svg-dev
  qt6-translations-l10n
  libgl1-mesa-dev
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libssl-dev libicu-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
  xvfb xauth x11-utils xdg-utils xdotool trayer openbox
  dbus-daemon at-spi2-core libglib2.0-bin
  imagemagick librsvg2-bin icnsutils curl nodejs
  fonts-manrope woff2 python3-fonttools libnss3-tools openssl iproute2 util-linux
  openjdk-17-jdk-headless
  zip unzip
  nginx-light
  clang clang-format
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with some node builds and as its own package with others.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi

cd "$(dirname "$0")/.."
# Bundle icons from the source picture (only those missing).
bash scripts/make-icons.sh
# npm packages, each folder with its lock file: the shell's and the page's tests speak to the page
# through a small node client; the page's assets are built from the skin viewer and a font; the
# scripts' formatter and linter live in tools/lint.
for dir in tests/shell src/app/assets tools/lint; do
  if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.setup-lock" 2>/dev/null; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.setup-lock)
  fi
done
