#!/bin/sh
# Regenerates the packaging icons in this folder from icon.svg.
#
# Needs: rsvg-convert (Debian package librsvg2-bin), png2icns (icnsutils), node.
# Outputs: 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.png (512 px),
#          icon.ico (PNG images 32, 16, 24, 48, 64, 256 in that order),
#          icon.icns (16, 32, 48, 128, 256, 512).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
svg="$here/icon.svg"

for tool in rsvg-convert png2icns node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "render.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$work/$size.png"
done

node "$here/make-ico.mjs" "$work/icon.ico" \
  "$work/32.png" "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" "$work/256.png"

png2icns "$work/icon.icns" \
  "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null

cp "$work/32.png" "$here/32x32.png"
cp "$work/128.png" "$here/128x128.png"
cp "$work/256.png" "$here/128x128@2x.png"
cp "$work/512.png" "$here/icon.png"
cp "$work/icon.ico" "$here/icon.ico"
cp "$work/icon.icns" "$here/icon.icns"
echo "render.sh: icons written to $here"
