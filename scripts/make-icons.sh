#!/usr/bin/env bash
# Renders the hand-drawn icons/kestrow.svg into every image the program and its packages use:
# PNGs (32, 128, 256, 512), an ICO and an ICNS in icons/, and the page's 128 px ui/icon.png.
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")/.."

src=icons/kestrow.svg
for size in 32 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" -o "icons/${size}x${size}.png"
done
# Extra sizes only the ICO and the ICNS carry.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 48; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" -o "$tmp/${size}.png"
done

convert "$tmp/16.png" icons/32x32.png "$tmp/48.png" icons/256x256.png icons/icon.ico
png2icns icons/icon.icns "$tmp/16.png" icons/32x32.png icons/128x128.png icons/256x256.png \
  icons/512x512.png >/dev/null
cp icons/128x128.png ui/icon.png

# The tray icon as raw pixels at the sizes trays ask for: B, G, R, A bytes per pixel, straight
# alpha, which is the toolkit's 32-bit ARGB as it lies in memory here. Shown without decoding an
# image file, so a tray-only start loads no image reader.
for size in 16 22 24 32 48 64; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" -o "$tmp/tray.png"
  convert "$tmp/tray.png" -depth 8 "BGRA:icons/tray-${size}.bgra"
done
