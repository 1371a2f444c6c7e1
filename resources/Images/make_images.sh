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
# The range slider's thumb, 35 points: a white knob with a blue ring.
$IM -size 35x35 xc:none -fill white -stroke '#0888fa' -strokewidth 3 \
    -draw 'circle 17.5,17.5 17.5,6' ZZSliderBt.png
# The scan page's idle picture, 150 points: a disk under a magnifier.
$IM -size 150x150 xc:none -fill '#eef3f7' -stroke '#0889fa' -strokewidth 4 \
    -draw 'roundrectangle 25,45 105,115 10,10' -fill none \
    -draw 'circle 100,95 124,95' -strokewidth 8 -draw 'line 117,112 138,133' ScanIcon.png
# The scanning animation, 30 frames at 20 a second, looping: a ring, and a
# blue dot going once round it (12 degrees a frame) over a transparent
# background. The frames are stored optimised (each only what changed,
# with the disposal ImageMagick chooses), so showing them needs the disposal
# and transparency applied.
frames=""
i=0
while [ $i -lt 30 ]; do
  a=$(awk -v i=$i 'BEGIN { t = (i * 12 - 90) * 3.14159265 / 180; printf "%.2f,%.2f", 75 + 55 * cos(t), 75 + 55 * sin(t) }')
  x=${a%,*}; y=${a#*,}
  $IM -size 150x150 xc:none -fill none -stroke '#c3d2dd' -strokewidth 6 -draw 'circle 75,75 75,20' \
      -stroke none -fill '#0889fa' -draw "circle $x,$y $x,$(awk -v y=$y 'BEGIN { print y - 9 }')" \
      "frame$i.png"
  frames="$frames frame$i.png"
  i=$((i + 1))
done
$IM -delay 5 -loop 0 -dispose previous $frames -layers Optimize ScanAnimation.gif
rm -f $frames
# Preview windows. The save button's face, 100x35: the accent blue, rounded.
$IM -size 100x35 xc:none -fill '#1f92ff' -draw 'roundrectangle 0,0 99,34 5,5' RecoveryBt.png
# The default cover of a sound, 180x200: a note on a light card.
$IM -size 180x200 xc:none -fill '#eef3f7' -draw 'roundrectangle 0,10 179,189 12,12' \
    -fill '#1f92ff' -draw 'ellipse 70,135 22,16 0,360' -draw 'ellipse 125,120 22,16 0,360' \
    -draw 'rectangle 88,55 96,135' -draw 'rectangle 143,40 151,120' \
    -draw 'polygon 88,55 151,40 151,60 88,75' Music.png
# Player buttons, 45x45 (the video strip draws them at 20x20).
$IM -size 45x45 xc:none -fill '#1f92ff' -draw 'circle 22,22 22,1' \
    -fill white -draw 'polygon 17,12 35,22 17,32' PlayBt.png
$IM -size 45x45 xc:none -fill '#1f92ff' -draw 'circle 22,22 22,1' \
    -fill white -draw 'rectangle 14,12 19,32' -draw 'rectangle 26,12 31,32' PauseBt.png
$IM -size 45x45 xc:none -fill '#1f92ff' -draw 'circle 22,22 22,1' \
    -fill white -draw 'rectangle 14,14 30,30' StopBt.png
# The loudspeaker beside the volume slider, 22x22.
$IM -size 22x22 xc:none -fill '#5a6a7a' -draw 'polygon 2,8 7,8 13,3 13,19 7,14 2,14' \
    -stroke '#5a6a7a' -strokewidth 1.5 -fill none -draw 'arc 11,6 19,16 -60,60' VolumeBt.png
# The list's preview button, 20 points: an eye in the accent blue.
$IM -size 20x20 xc:none -stroke '#1f92ff' -strokewidth 1.5 -fill none \
    -draw 'ellipse 10,10 8,5 0,360' -fill '#1f92ff' -draw 'circle 10,10 10,7.5' PreViewFile.png
