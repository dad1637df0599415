#!/usr/bin/env bash
# Renders the program's icon (resources/desktop/peltosms.svg) into the PNG sizes that are kept in
# the repository: the desktop's icon sizes and the window icon in resources/img. Run it after
# changing the drawing; needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
svg=resources/desktop/peltosms.svg
mkdir -p resources/desktop/icons
for size in 48 128 256; do
  rsvg-convert -w $size -h $size "$svg" -o resources/desktop/icons/peltosms-$size.png
done
rsvg-convert -w 64 -h 64 "$svg" -o resources/img/peltosms.png
