#!/usr/bin/env bash
# Renders the application icon (web/public/icons/icon.svg) to the PNG sizes beside it, which the
# page links and the window takes as its icon. Needs gdk-pixbuf's SVG loader (librsvg2-common,
# libgdk-pixbuf2.0-bin) and ImageMagick; the PNGs are committed, so a build does not run this.
set -euo pipefail
dir="$(cd "$(dirname "$0")/../../web/public/icons" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 32 128 256; do
  name="${size}x${size}.png"
  [[ $size == 256 ]] && name="128x128@2x.png"
  gdk-pixbuf-thumbnailer -s "$size" "$dir/icon.svg" "$tmp/$name"
  # Without the thumbnailer's text chunks (source path, time), so the files are reproducible.
  convert "$tmp/$name" -strip "PNG32:$dir/$name"
done
