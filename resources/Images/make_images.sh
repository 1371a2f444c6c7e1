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
# The plain stop/other button of the progress windows, 100 x 35 points: a
# white rounded face with a thin light-blue edge (the title is drawn on it).
$IM -size 100x35 xc:none -fill white -stroke '#9cc9f5' -strokewidth 1 \
    -draw 'roundrectangle 0.5,0.5 99.5,34.5 5,5' OtheBtIcon.png
# The main action button (recover, filter), 100 x 35 points: a rounded face
# in the accent blue (the white title is drawn on it).
$IM -size 100x35 xc:none -fill '#1f92ff' -draw 'roundrectangle 0,0 99,34 5,5' RecoveryBt.png
# The scan strip's round buttons, 26 points: stop (a square), pause (two
# bars) and start again (a triangle), white on the accent blue.
$IM -size 26x26 xc:none -fill '#1f92ff' -draw 'circle 12.5,12.5 12.5,0.5' \
    -fill white -draw 'rectangle 8.5,8.5 16.5,16.5' StopScanBt.png
$IM -size 26x26 xc:none -fill '#1f92ff' -draw 'circle 12.5,12.5 12.5,0.5' \
    -fill white -draw 'rectangle 8.5,7.5 10.5,17.5' -draw 'rectangle 14.5,7.5 16.5,17.5' PauseScanBt.png
$IM -size 26x26 xc:none -fill '#1f92ff' -draw 'circle 12.5,12.5 12.5,0.5' \
    -fill white -draw 'polygon 9.5,7 18.5,12.5 9.5,18' StartScanBt.png
# The application's mark in dialogs, 64 points: a white disk shape on a
# rounded blue square.
$IM -size 64x64 xc:none -fill '#1f92ff' -draw 'roundrectangle 2,2 61,61 12,12' \
    -fill white -draw 'circle 32,32 32,14' -fill '#1f92ff' -draw 'circle 32,32 32,26' \
    -fill white -draw 'circle 32,32 32,29' logo.png
