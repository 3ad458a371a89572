#!/usr/bin/env bash
# Renders the hand-drawn icons/kestrow.svg into every image the program and its packages use,
# each size drawn from the SVG (never scaled from another bitmap), so each is crisp:
# - icons/NxN.png: the hicolor sizes of the desktop entry at 1x and 2x (16 to 512), which the
#   window's icon and the tray's item take their sizes from;
# - icons/icon.ico: 16, 20, 24, 32, 40, 48, 64 and 256 px, what Windows asks for from 100 % to
#   250 % (20 and 40 for 125 %, 24 and 48 for 150 %);
# - icons/icon.icns, and the page's 128 px ui/icon.png.
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")/.."

src=icons/kestrow.svg
render() {  # size, output
  rsvg-convert --width "$1" --height "$1" --format png "$src" -o "$2"
}
for size in 16 22 24 32 36 44 48 64 72 96 128 144 192 256 384 512; do
  render "$size" "icons/${size}x${size}.png"
done
# Sizes only the ICO carries.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 20 40; do
  render "$size" "$tmp/${size}.png"
done

# Each image stored as it was rendered, none resampled by ImageMagick.
convert icons/16x16.png "$tmp/20.png" icons/24x24.png icons/32x32.png "$tmp/40.png" \
  icons/48x48.png icons/64x64.png icons/256x256.png icons/icon.ico
png2icns icons/icon.icns icons/16x16.png icons/32x32.png icons/128x128.png icons/256x256.png \
  icons/512x512.png >/dev/null
cp icons/128x128.png ui/icon.png

# The tray icon as raw pixels at the sizes trays ask for: B, G, R, A bytes per pixel, straight
# alpha, which is the toolkit's 32-bit ARGB as it lies in memory here. Shown without decoding an
# image file, so a tray-only start loads no image reader.
for size in 16 22 24 32 44 48 64 96; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" -o "$tmp/tray.png"
  convert "$tmp/tray.png" -depth 8 "BGRA:icons/tray-${size}.bgra"
done
