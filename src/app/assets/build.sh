#!/usr/bin/env bash
# Builds the page's generated assets into OUT (a folder laid beside frontend/ in the asset table):
#   style/fonts/Manrope.woff2, style/fonts/Oswald.woff2  one WOFF2 each, Latin and Cyrillic
#   images/hero.jpg, images/background.jpg, images/user.jpeg, images/skins/{steve,alex}.png
#                                                        rendered from drawings/*.svg
#   js/skinview3d.bundle.js                              the skin viewer, from its npm package
# Inputs: the Debian packages fonts-manrope, woff2/python3-fonttools, librsvg2-bin, imagemagick,
# and the npm packages of package.json (installed by scripts/setup.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
modules="$here/node_modules"
manrope=/usr/share/fonts/truetype/manrope/Manrope-Bold.ttf
oswald="$modules/@fontsource/oswald/files"
viewer="$modules/skinview3d/bundles/skinview3d.bundle.js"

for f in "$manrope" "$oswald/oswald-latin-700-normal.woff2" "$oswald/oswald-cyrillic-700-normal.woff2" "$viewer"; do
  if [ ! -f "$f" ]; then
    echo "page assets: $f is missing; run scripts/setup.sh" >&2
    exit 1
  fi
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/style/fonts" "$tmp/images/skins" "$tmp/js"

# Fonts: Manrope's Debian build already holds both scripts; Oswald comes as subsets to merge.
/usr/bin/python3 "$here/merge_fonts.py" "$tmp/style/fonts/Manrope.woff2" "$manrope"
/usr/bin/python3 "$here/merge_fonts.py" "$tmp/style/fonts/Oswald.woff2" \
  "$oswald/oswald-latin-700-normal.woff2" "$oswald/oswald-cyrillic-700-normal.woff2"

# Pictures, each at its fixed size. JPEG has no alpha: the drawings paint every pixel.
render() {  # drawing width height out
  rsvg-convert -w "$2" -h "$3" "$here/drawings/$1" -o "$4"
}
render hero.svg 672 642 "$tmp/hero.png"
render background.svg 1280 798 "$tmp/background.png"
render user.svg 180 180 "$tmp/user.png"
convert "$tmp/hero.png" -strip -quality 88 "$tmp/images/hero.jpg"
convert "$tmp/background.png" -strip -quality 88 "$tmp/images/background.jpg"
convert "$tmp/user.png" -strip -quality 90 "$tmp/images/user.jpeg"
render skin-steve.svg 64 64 "$tmp/steve.png"
render skin-alex.svg 64 32 "$tmp/alex.png"
# Skins keep their alpha channel (the unused parts of the layout are transparent).
convert "$tmp/steve.png" -strip PNG32:"$tmp/images/skins/steve.png"
convert "$tmp/alex.png" -strip PNG32:"$tmp/images/skins/alex.png"
rm "$tmp"/*.png

# The skin viewer: the package's browser bundle, without the pointer to a source map it does not
# need (the map is not embedded).
sed 's|//# sourceMappingURL=.*$||' "$viewer" > "$tmp/js/skinview3d.bundle.js"

rm -rf "$out"
mkdir -p "$(dirname "$out")"
mv "$tmp" "$out"
trap - EXIT
