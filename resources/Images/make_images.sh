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
# The toolbar's small icons, 20 points (the filter button 28): a funnel
# (grey, or blue while a filter is on), a magnifier, a clear cross, and the
# grid and list marks of the view switch (grey, or blue when chosen).
$IM -size 28x28 xc:none -fill '#8a9aa9' -draw 'polygon 5,7 23,7 16,15 16,22 12,20 12,15' FilterBt.png
$IM -size 28x28 xc:none -fill '#1f92ff' -draw 'polygon 5,7 23,7 16,15 16,22 12,20 12,15' FilterSelectBt.png
$IM -size 20x20 xc:none -stroke '#8a9aa9' -strokewidth 2 -fill none -draw 'circle 8,8 8,3' \
    -draw 'line 12,12 17,17' Search.png
$IM -size 20x20 xc:none -fill '#b8c4cf' -draw 'circle 10,10 10,2' -stroke white -strokewidth 2 \
    -draw 'line 7,7 13,13' -draw 'line 13,7 7,13' CloseSearch.png
for c in NoSelect:'#8a9aa9' Select:'#1f92ff'; do
  n=${c%%:*}; col=${c#*:}
  $IM -size 16x16 xc:none -fill "$col" -draw 'rectangle 1,1 6,6' -draw 'rectangle 9,1 14,6' \
      -draw 'rectangle 1,9 6,14' -draw 'rectangle 9,9 14,14' ${n}PreviewMode.png
  $IM -size 16x16 xc:none -fill "$col" -draw 'rectangle 1,2 14,4' -draw 'rectangle 1,7 14,9' \
      -draw 'rectangle 1,12 14,14' ${n}ListMode.png
done
