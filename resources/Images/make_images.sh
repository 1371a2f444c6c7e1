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
# Some but not all ticked: blue with a white dash.
$IM -size 16x16 xc:none -fill '#0889fa' -draw 'roundrectangle 0,0 15,15 3,3' \
    -stroke white -strokewidth 2 -fill none -draw 'line 4,8 12,8' Check.png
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
# The application icon, 128 points (also the desktop entry's icon): a white
# disk with a blue arrow bringing a file back, on the brand blue.
$IM -size 128x128 xc:none -fill '#0889fa' -draw 'roundrectangle 4,4 123,123 24,24' \
    -fill white -draw 'roundrectangle 26,70 102,104 8,8' -fill '#0889fa' -draw 'circle 88,87 93,87' \
    -fill white -draw 'polygon 64,18 90,46 74,46 74,62 54,62 54,46 38,46' AppIcon.png
# Disk page: section arrows and the refresh mark, in the header grey.
$IM -size 16x16 xc:none -fill '#646464' -draw 'polygon 3,5 13,5 8,11' DownIcon.png
$IM -size 16x16 xc:none -fill '#646464' -draw 'polygon 3,11 13,11 8,5' UpIcon.png
$IM -size 20x20 xc:none -stroke '#0889fa' -strokewidth 2 -fill none -draw 'arc 3,3 17,17 30,330' \
    -stroke none -fill '#0889fa' -draw 'polygon 13,2 18,6 12,9' Refresh.png
# Disk tiles, 60 points: a volume, the system volume (with a dot) and a
# whole disk (a drive with two platters' edge).
$IM -size 60x60 xc:none -fill '#8fb8e8' -draw 'roundrectangle 12,18 48,42 4,4' \
    -fill white -draw 'rectangle 16,34 44,36' Disk_Logic_Icon.png
$IM -size 60x60 xc:none -fill '#0889fa' -draw 'roundrectangle 12,18 48,42 4,4' \
    -fill white -draw 'rectangle 16,34 44,36' -draw 'circle 40,25 42,25' Disk_OS_Icon.png
$IM -size 60x60 xc:none -fill '#5a6b7b' -draw 'roundrectangle 10,14 50,46 5,5' \
    -fill '#c8d3de' -draw 'rectangle 14,36 46,39' -fill '#20b27a' -draw 'circle 44,21 46,21' Disk_Icon.png
# Selection marks of the mode and file-type cards, 20 points.
$IM -size 20x20 xc:none -fill '#0889fa' -draw 'circle 10,10 10,1' \
    -stroke white -strokewidth 2 -fill none -draw 'polyline 5.5,10 8.5,13 14.5,7' Select.png
$IM -size 20x20 xc:none -fill white -stroke '#9c9c9c' -strokewidth 1 -draw 'circle 10,10 10,1.5' NoSelect.png
# Step chevrons, 320 x 50: _3 done (light blue), _2 current (white, framed in
# the labels' blue so the blue label reads on it), _1 to come (grey).
chevron() {
  $IM -size 320x50 xc:none -fill "$1" -stroke "$2" -strokewidth 2 \
      -draw 'polygon 1,1 299,1 318,25 299,49 1,49 20,25' "$3"
}
chevron '#d5eafe' none selectDisk_3.png
chevron '#d5eafe' none selectScanMode_3.png
chevron white '#1e92ff' selectScanMode_2.png
chevron white '#1e92ff' selectFileType_2.png
chevron '#eef3f7' none selectFileType_1.png
# File families, 48 points: a coloured sheet with the family's mark.
family() {
  $IM -size 48x48 xc:none -fill "$1" -draw 'roundrectangle 8,4 40,44 4,4' \
      -fill white -draw "$2" "$3"
}
family '#0889fa' 'rectangle 14,14 34,34' AllFileType.png
family '#20b27a' 'polygon 13,36 21,24 27,31 31,27 36,36' ImageFileType.png
family '#f5a623' 'circle 20,32 24,32' AudioFileType.png
family '#4a90e2' 'rectangle 14,14 34,17' DocumentFileType.png
family '#e5533d' 'polygon 19,16 33,24 19,32' VideoFileType.png
family '#8e6cd8' 'rectangle 21,10 27,36' PackageFileType.png
family '#7e99a9' 'circle 24,24 27,24' OtheFileType.png
# The extension help screenshots: a settings pane with the Allow button, its
# caption in each interface language.
FONT=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
pane() {
  $IM -size 300x220 xc:'#ececec' -fill white -stroke '#c8c8c8' -draw 'roundrectangle 10,10 290,210 6,6' \
      -stroke none -fill '#d0d0d0' -draw 'rectangle 10,10 290,34' \
      -fill '#e5533d' -draw 'circle 22,22 26,22' -fill '#f5a623' -draw 'circle 36,22 40,22' \
      -fill '#20b27a' -draw 'circle 50,22 54,22' \
      -fill '#0889fa' -draw 'roundrectangle 200,160 272,186 5,5' \
      -font "$FONT" -pointsize 13 -fill '#333333' -annotate +24+70 "$1" \
      -fill white -annotate +216+178 "$2" "$3"
}
pane '来自开发者的系统软件已被阻止载入。' '允许' KextAuthorization.png
pane '來自開發者的系統軟體已被阻擋載入。' '允許' KextAuthorization_tw.png
pane 'システムソフトウェアの読み込みがブロック' '許可' KextAuthorization_jp.png
pane '시스템 소프트웨어 로드가 차단되었습니다.' '허용' KextAuthorization_kr.png
pane 'Das Laden von Systemsoftware wurde blockiert.' 'Erlauben' KextAuthorization_de.png
pane 'Загрузка системного ПО заблокирована.' 'Разрешить' KextAuthorization_ru.png
pane 'تم حظر تحميل برنامج النظام.' 'سماح' KextAuthorization_ar.png
pane 'O carregamento do software foi bloqueado.' 'Permitir' KextAuthorization_pt.png
pane 'Se bloqueó la carga del software del sistema.' 'Permitir' KextAuthorization_es.png
pane 'Le chargement du logiciel a été bloqué.' 'Autoriser' KextAuthorization_fr.png
pane 'Pemuatan perangkat lunak sistem diblokir.' 'Izinkan' KextAuthorization_id.png
pane 'System software was blocked from loading.' 'Allow' KextAuthorization_en.png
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
# The home menu button, 30 points, and its entries' icons, 16 points.
$IM -size 30x30 xc:none -fill '#5a6b7b' -draw 'roundrectangle 6,8 24,10 1,1' \
    -draw 'roundrectangle 6,14 24,16 1,1' -draw 'roundrectangle 6,20 24,22 1,1' HomeMenuBt.png
menu_icon() { $IM -size 16x16 xc:none -fill none -stroke '#5a6b7b' -strokewidth 1.5 -draw "$1" "$2"; }
menu_icon 'circle 8,8 8,2' Menu_Tutorial.png
menu_icon 'circle 8,8 8,4' Menu_Set.png
menu_icon 'rectangle 3,4 13,13' Menu_OpenLog.png
menu_icon 'ellipse 8,8 6,6 0,360' Menu_Language.png
menu_icon 'polyline 8,2 8,12 4,8' Menu_Update.png
menu_icon 'roundrectangle 4,7 12,14 1,1' Menu_Privacy.png
menu_icon 'roundrectangle 2,3 14,11 2,2' Menu_Feedback.png
menu_icon 'circle 8,8 8,2' Menu_About.png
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
# The tree rows' icons, 20 points: every type (four tiles), a calendar for
# the date nodes, a disk and a folder for the path tree, and one mark per
# file category (picture, note, film strip, page, box, blank page).
$IM -size 20x20 xc:none -fill '#1f92ff' -draw 'roundrectangle 2,2 9,9 1,1' -draw 'roundrectangle 11,2 18,9 1,1' \
    -draw 'roundrectangle 2,11 9,18 1,1' -fill '#7cc0ff' -draw 'roundrectangle 11,11 18,18 1,1' List_Tree_AllType.png
$IM -size 20x20 xc:none -fill white -stroke '#1f92ff' -strokewidth 1.2 -draw 'roundrectangle 2.5,4.5 17.5,17.5 2,2' \
    -fill '#1f92ff' -draw 'rectangle 3,5 17,8' -stroke none -draw 'rectangle 6,2 7,6' -draw 'rectangle 13,2 14,6' \
    -draw 'rectangle 6,11 8,13' -draw 'rectangle 12,11 14,13' List_Tree_Time.png
$IM -size 20x20 xc:none -fill '#8a9aa9' -draw 'roundrectangle 1.5,5.5 18.5,15.5 3,3' \
    -fill white -draw 'rectangle 4,12 12,13' -fill '#34c759' -draw 'circle 15,12.5 16,12.5' List_Tree_Disk.png
$IM -size 20x20 xc:none -fill '#f5b43c' -draw 'roundrectangle 1.5,4 9,8 1.5,1.5' \
    -fill '#ffca5c' -draw 'roundrectangle 1.5,6 18.5,16.5 2,2' List_Tree_Folder.png
$IM -size 20x20 xc:none -fill '#2fb36d' -draw 'roundrectangle 1.5,3.5 18.5,16.5 2,2' \
    -fill white -draw 'polygon 4,14 8,8 11,12 13,10 16,14' -draw 'circle 14,6.5 15.3,6.5' List_Tree_ImageType.png
$IM -size 20x20 xc:none -fill '#ff7a45' -draw 'roundrectangle 1.5,1.5 18.5,18.5 3,3' \
    -fill white -draw 'rectangle 11,4 12.5,13' -draw 'polygon 11,4 16,5.5 16,8 12.5,7' -draw 'ellipse 9,13.5 3,2.2 0,360' \
    List_Tree_AudioType.png
$IM -size 20x20 xc:none -fill '#8e5cf7' -draw 'roundrectangle 1.5,3.5 18.5,16.5 2,2' \
    -fill white -draw 'polygon 8,7 14,10 8,13' List_Tree_VideoType.png
$IM -size 20x20 xc:none -fill white -stroke '#1f92ff' -strokewidth 1.2 -draw 'polygon 4.5,1.5 12.5,1.5 16.5,5.5 16.5,18.5 4.5,18.5' \
    -stroke '#1f92ff' -strokewidth 1 -draw 'line 7,9 14,9' -draw 'line 7,12 14,12' -draw 'line 7,15 12,15' \
    List_Tree_DocumentType.png
$IM -size 20x20 xc:none -fill '#c98a4b' -draw 'roundrectangle 2,5 18,18 1.5,1.5' -fill '#b0743a' -draw 'rectangle 2,5 18,8' \
    -fill '#f0d8b8' -draw 'rectangle 8.5,5 11.5,12' List_Tree_PackageType.png
$IM -size 20x20 xc:none -fill white -stroke '#8a9aa9' -strokewidth 1.2 -draw 'polygon 4.5,1.5 12.5,1.5 16.5,5.5 16.5,18.5 4.5,18.5' \
    -fill '#8a9aa9' -stroke none -draw 'circle 7.5,12 8.4,12' -draw 'circle 10.5,12 11.4,12' -draw 'circle 13.5,12 14.4,12' \
    List_Tree_OtheType.png
# Home tool bar icons, 32 points, in the tool bar's text blue: import a
# record (a tray with an arrow in), back (a left arrow), the scan range (a
# bar between two stops), home (a house) and save a record (a disk).
$IM -size 32x32 xc:none -stroke '#6aa1d4' -strokewidth 2.5 -fill none \
    -draw 'polyline 6,18 6,26 26,26 26,18' -draw 'line 16,5 16,19' \
    -fill '#6aa1d4' -stroke none -draw 'polygon 10,14 22,14 16,21' InputScanBt.png
$IM -size 32x32 xc:none -stroke '#6aa1d4' -strokewidth 2.5 -fill none \
    -draw 'line 9,16 25,16' -fill '#6aa1d4' -stroke none -draw 'polygon 5,16 13,9 13,23' BackBt.png
$IM -size 32x32 xc:none -stroke '#6aa1d4' -strokewidth 2.5 -fill none \
    -draw 'line 5,8 5,24' -draw 'line 27,8 27,24' -draw 'line 9,16 23,16' \
    -fill '#6aa1d4' -stroke none -draw 'polygon 8,16 13,12 13,20' -draw 'polygon 24,16 19,12 19,20' ScanRange.png
$IM -size 32x32 xc:none -fill '#6aa1d4' -draw 'polygon 16,4 29,16 25,16 25,27 7,27 7,16 3,16' \
    -fill white -draw 'rectangle 13,19 19,27' BackHomeBt.png
$IM -size 32x32 xc:none -fill '#6aa1d4' -draw 'roundrectangle 5,5 27,27 3,3' \
    -fill white -draw 'rectangle 10,5 21,12' -draw 'roundrectangle 9,17 23,27 1,1' \
    -fill '#6aa1d4' -draw 'rectangle 17,6 19,11' SaveScanBt.png
# The logo of the navigation strip, 26 points drawn at 52 for sharp edges:
# the application's mark (a white disk with an arrow bringing a file back).
$IM -size 52x52 xc:none -fill '#0889fa' -draw 'roundrectangle 1,1 50,50 10,10' \
    -fill white -draw 'roundrectangle 11,29 41,42 3,3' -fill '#0889fa' -draw 'circle 35,35.5 37,35.5' \
    -fill white -draw 'polygon 26,7 36,18 30,18 30,25 22,25 22,18 16,18' DataRecoveryLogo.png
