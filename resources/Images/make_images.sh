#!/bin/sh
# Draws the small window images with ImageMagick (Debian package
# imagemagick). Run from anywhere; writes next to this script.
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert
# Check boxes, 16 points: ticked (blue with a white tick) and empty.
$IM -size 16x16 xc:none -fill '#0889fa' -draw 'roundrectangle 0,0 15,15 3,3' \
    -stroke white -strokewidth 2 -fill none -draw 'polyline 3.5,8 6.5,11 12.5,4.5' Check_YES.png
$IM -size 16x16 xc:none -fill white -stroke '#9c9c9c' -strokewidth 1 \
    -draw 'roundrectangle 0.5,0.5 15.5,15.5 3,3' Check_NO.png
# The scan-settings header icon, 20 points: a magnifier over a disk, in the
# header's blue.
$IM -size 20x20 xc:none -stroke '#0889fa' -strokewidth 2 -fill none \
    -draw 'roundrectangle 1,4 14,15 2,2' -draw 'circle 13,12 16.5,12' \
    -draw 'line 15.5,14.5 19,18' SetScanBt.png
# The application icon, 128 points (also the desktop entry's icon): a white
# disk with a blue arrow bringing a file back, on the brand blue.
$IM -size 128x128 xc:none -fill '#0889fa' -draw 'roundrectangle 4,4 123,123 24,24' \
    -fill white -draw 'roundrectangle 26,70 102,104 8,8' -fill '#0889fa' -draw 'circle 88,87 93,87' \
    -fill white -draw 'polygon 64,18 90,46 74,46 74,62 54,62 54,46 38,46' AppIcon.png
