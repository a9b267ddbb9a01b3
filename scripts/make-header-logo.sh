#!/usr/bin/env bash
# Draws resources/HeaderLogo.png, the header logo: a coloured mark (three level bars in a ring)
# and the light grey lettering "QUENORA" on a transparent ground, 1015 x 435. The lettering is
# light and nearly grey so that the day version of the logo turns it into the day ink colour,
# while the mark keeps its colours. Needs ImageMagick and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")/.."

convert -size 1015x435 xc:none \
    -fill none -stroke '#4A9EFF' -strokewidth 26 -draw "circle 190,217 190,85" \
    -stroke none \
    -fill '#33D185' -draw "roundrectangle 128,200 158,300 8,8" \
    -fill '#FABD4A' -draw "roundrectangle 176,150 206,300 8,8" \
    -fill '#FA5C5C' -draw "roundrectangle 224,120 254,300 8,8" \
    -font DejaVu-Sans-Bold -pointsize 100 -fill '#D9D9DC' \
    -annotate +372+253 'QUENORA' \
    -define png:color-type=6 -strip \
    resources/HeaderLogo.png
