#!/usr/bin/env bash
# Makes the bundle icons in icons/ from the one source picture icons/icon.svg.
# Without arguments only missing icons are made; --force makes them all again.
set -euo pipefail
cd "$(dirname "$0")/.."
src=icons/icon.svg
force=0
[ "${1:-}" = "--force" ] && force=1
outputs=(icons/32x32.png icons/64x64.png icons/128x128.png icons/128x128@2x.png icons/icon.ico icons/icon.icns)
need=0
for f in "${outputs[@]}"; do
  if [ $force -eq 1 ] || [ ! -s "$f" ]; then need=1; fi
done
[ $need -eq 0 ] && exit 0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
render() { rsvg-convert -w "$1" -h "$1" "$src" -o "$2"; }
for s in 16 24 32 48 64 128 256 512 1024; do render "$s" "$tmp/$s.png"; done
cp "$tmp/32.png" icons/32x32.png
cp "$tmp/64.png" icons/64x64.png
cp "$tmp/128.png" icons/128x128.png
cp "$tmp/256.png" icons/128x128@2x.png
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icons/icon.ico
png2icns icons/icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" "$tmp/1024.png" >/dev/null
echo "icons: made from $src"
