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
# Account strip icons, 20 points: customer service (a headset) and the
# login kinds (a person for account logins and nobody logged in, a phone,
# and round badges in each service's colour with its initial).
$IM -size 20x20 xc:none -stroke '#6aa1d4' -strokewidth 2 -fill none \
    -draw 'arc 3,3 17,17 180,360' -fill '#6aa1d4' -draw 'roundrectangle 2,10 5,16 1,1' \
    -draw 'roundrectangle 15,10 18,16 1,1' ServiceBt.png
$IM -size 20x20 xc:none -fill '#6aa1d4' -draw 'circle 10,7 10,3' \
    -draw 'ellipse 10,19 7,6 180,360' NoLoginIcon.png
$IM -size 20x20 xc:none -fill '#6aa1d4' -draw 'roundrectangle 5,1 15,19 2,2' \
    -fill white -draw 'rectangle 7,4 13,14' -draw 'circle 10,16.5 10,15.7' PhoneLoginIcon.png
badge() {
  $IM -size 20x20 xc:none -fill "$1" -draw 'circle 10,10 10,1' -fill white \
      -font DejaVu-Sans-Bold -pointsize 11 -gravity center -annotate +0+0 "$2" "$3"
}
badge '#2aae67' W WXLoginIcon.png
badge '#12b7f5' Q QQLoginIcon.png
badge '#3b5998' f FacebookLoginIcon.png
badge '#1da1f2' t TwitterLoginIcon.png
badge '#db4437' G GoogleLoginIcon.png
# The personal centre: its backdrop (a soft grey card with a notch pointing
# up at the account strip) and the log-out icon (a power sign).
$IM -size 320x270 xc:none -fill '#00000018' -draw 'roundrectangle 6,12 313,263 6,6' \
    -fill '#e6edf3' -draw 'roundrectangle 8,14 311,261 5,5' \
    -draw 'polygon 250,14 260,4 270,14' PersonalCenterBackground.png
$IM -size 30x30 xc:none -stroke '#0889fa' -strokewidth 2.5 -fill none \
    -draw 'arc 6,7 24,25 -60,240' -draw 'line 15,4 15,15' OutLoginBt.png
# The companion download: the bar's backdrop, and the add-photo slot.
$IM -size 180x40 xc:none -fill '#dbe9f7' -draw 'roundrectangle 0,0 179,39 4,4' download_bt.png
$IM -size 80x80 xc:none -stroke '#b5c0cb' -strokewidth 2 -fill '#f5f7f9' \
    -draw 'roundrectangle 1,1 78,78 6,6' -stroke '#8c99a6' -strokewidth 3 \
    -draw 'line 40,24 40,56' -draw 'line 24,40 56,40' NSAddTemplate.png
