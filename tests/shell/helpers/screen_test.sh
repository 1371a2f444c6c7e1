#!/bin/sh
# The application on a real X server, driven only by xdotool clicks and key
# presses at the places of its visible controls, along the whole main road:
# the first-launch guide's computer choice, a volume tile of a FAT32 image
# given with --image, Next to the scan modes, Next to the file types, Scan,
# every found file ticked, Recover into a folder typed into the real folder
# dialog; the recovered files must equal the bytes the fixture's generator
# wrote. Each page is captured with import; page changes and the scan's end
# are read back from the run's log. The root holds no bundle: the program
# must find the one beside its executable. On each page the windows must show
# their texts translated and every picture found (read from the report the
# program keeps of what its windows show). Fails where Xvfb, xdotool,
# import, zstd or python3 is missing.
set -u
zemvok=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$2" && pwd)
for tool in Xvfb xdotool /usr/bin/import zstd python3 timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (scripts/deps installs it: packages xvfb, xauth, xdotool, imagemagick, zstd, python3)"
    exit 1
  fi
done
if [ "${3:-}" != "--inside" ]; then
  exec "$root/cmake/with_xvfb.sh" "$0" "$zemvok" "$root" --inside
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-home-screen-XXXXXX")
. "$root/tests/shell/helpers/screen_checks.sh"
mkdir -p "$work/home" "$work/tmp" "$work/runtime" "$work/Library/Logs"
chmod 700 "$work/runtime"
table=$root/resources/en.lproj/Language.strings
zstd -d -q -f "$root/tests/filesystems/fixtures/fat32.img.zst" -o "$work/fat32.img"
dest="$work/home/Recovered"
mkdir -p "$dest"
# A hermetic run: no host map, so nothing leaves the machine.
export ZEMVOK_ROOT="$work" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb LANGUAGE=en LANG=C.UTF-8 \
  ZK_SCREEN_REPORT="$work/screen.json"
unset XDG_CONFIG_HOME WAYLAND_DISPLAY ZEMVOK_BUNDLE
shots=${ZK_SHOTS_DIR:-${TMPDIR:-/tmp}/zk-shots}
mkdir -p "$shots"
cd "$work" || exit 1
pid=
trap 'stop_program "$pid"; rm -rf "$work"; exit 1' HUP INT TERM
"$zemvok" --image "$work/fat32.img" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
log() { cat "$work"/Library/Logs/Zemvok/*.log 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  timeout -k 5 60 /usr/bin/import -window root "$shots/screen_failed.png" 2>/dev/null
  log | grep -v "恢复进度" | tail -30
  cat "$work/err.txt"
  stop_program "$pid"
  rm -rf "$work"
  exit 1
}
# Waits poll every 0.1 s; their caps (5 minutes unless given) only stop a
# hung run.
# The window of the given size; wx, wy: the top-left corner of its content
# on the screen. Titled windows carry the layer's own title strip (28
# points) above the content; sheets and dialogs have none.
# Whether two sizes differ by at most 16 pixels (a dialog's size follows its
# fonts).
near() { [ $(($1 - $2)) -le 16 ] && [ $(($2 - $1)) -le 16 ]; }
find_window() {
  want=$1 strip=${2:-28}
  i=0
  while [ $i -lt 3000 ]; do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if near "$WIDTH" "${want%x*}" && { [ "$want" = "${want%x*}" ] || near "$HEIGHT" "${want#*x}"; }; then
        wx=$X wy=$((Y + strip))
        return 0
      fi
    done
    running "$pid" || { echo "the program ended"; return 1; }
    i=$((i + 1)); sleep 0.1
  done
  return 1
}
# A window of the program whose title contains the text, or one of the
# texts given as A|B (named: the one found).
find_named() {
  i=0
  while [ $i -lt ${2:-3000} ]; do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      title=$(xdotool getwindowname "$w")
      rest=$1
      while [ -n "$rest" ]; do
        named=${rest%%|*}
        case "$title" in
          *"$named"*) eval "$(xdotool getwindowgeometry --shell "$w")"; wx=$X wy=$Y; return 0 ;;
        esac
        if [ "$rest" = "$named" ]; then rest=; else rest=${rest#*|}; fi
      done
    done
    running "$pid" || { echo "the program ended"; return 1; }
    i=$((i + 1)); sleep 0.1
  done
  return 1
}
# Clicks at a point of the content, given from its top-left corner.
click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep 0.6; }
wait_log() {
  i=0
  until log | grep -q "$1"; do
    running "$pid" || fail "the program ended before: $1"
    i=$((i + 1)); [ $i -lt ${2:-3000} ] || fail "never saw: $1"; sleep 0.1
  done
}
shot() { sleep 0.3; timeout -k 5 300 /usr/bin/import -window root "$shots/$1.png"; }

find_window 640x408 || fail "the guide never showed"
wait_log "\[启动\] InstallCrashUnit"
expect_screen "$table" 请选择要恢复的设备类型 选择电脑数据恢复 选择手机数据恢复
sleep 0.5
shot screen_1_guide
click 170 302                               # Computer recovery
find_window 1000x708 || fail "the home window never showed"
home_x=$wx home_y=$wy
expect_screen "$table" LoginBt 分区与设备 导入扫描记录
sleep 1
shot screen_2_disks
click 160 135                               # the first volume tile
click 910 645                               # Next
wait_log "页面 0 -> 1"
expect_screen "$table" Mode1Name Mode2Name ScanModeTitle
shot screen_3_modes
click 910 645                               # Next: the default quick scan
wait_log "页面 1 -> 2"
expect_screen "$table" AllTypeTitleText ImageTypeText
shot screen_4_types
click 910 645                               # Scan: every type ticked
wait_log "页面 2 -> 3"
wait_log "扫描结束" 3000
expect_screen "$table" PreviewPrompt SwitchDeepScanBt BackHomeBt
shot screen_5_scan
log | grep -q "扫描结束 8$" || fail "the quick scan of the FAT32 image should find its 8 deleted files"
click 48 106                                # the box of "All types": every file
shot screen_6_ticked
click 910 645                               # Recover
find_window 420x145 0 || fail "the recovery options never showed"
shot screen_7_recover_options
click 359 115                               # OK, keeping the folder paths
find_window 624x412 0 || fail "the folder dialog never showed"
sleep 0.5
xdotool type --delay 15 "$dest"
shot screen_8_folder_dialog
xdotool key Return
# The destination is outside the listed disks: the check asks; continue.
find_named "Note|Saved to" || fail "neither the destination note nor the recovery's end showed"
if [ "$named" = "Note" ]; then
  expect_screen "$table" 提示 请检查恢复路径，是否支持文件恢复？
  shot screen_9_destination_note
  click 241 105
fi
find_named "Saved to" 3000 || fail "the recovery never reported its end"
shot screen_10_recovered
expect_screen "$table"

# Every found file came back under its folder; the ones whose clusters
# survived hold the generator's bytes exactly (the two whose clusters another
# file took only have to exist).
found=$(find "$dest/ZKTEST" -type f | wc -l)
[ "$found" -eq 8 ] || fail "8 files should be recovered, found $found"
for f in _APA.BIN _APB.BIN; do [ -f "$dest/ZKTEST/$f" ] || fail "$f was not recovered"; done
while IFS='|' read -r file source size; do
  python3 "$root/tests/filesystems/fixtures/pattern.py" "$source" "$size" "$work/expected.bin"
  cmp -s "$dest/ZKTEST/$file" "$work/expected.bin" || fail "$file differs from the original $source"
done <<'LIST'
OldDir/inner file.dat|OldDir/inner file.dat|7000
Keep/gone note.txt|Keep/gone note.txt|3000
_OEXT|NOEXT|2500
_ello.txt|hello.txt|1234
Deleted Long Name Report.doc|Deleted Long Name Report.doc|12000
Fragmented Gone.bin|Fragmented Gone.bin|20000
LIST
# The source image was never written.
zstd -d -q -c "$root/tests/filesystems/fixtures/fat32.img.zst" | cmp -s - "$work/fat32.img" || fail "the image changed"
log | grep -q "is not in the host map" && fail "a connection left for a host outside the map"
echo "guide -> disks -> modes -> types -> scan -> tick all -> recover: 8 files, bytes equal; texts translated, pictures found beside the program; screenshots in $shots"
stop_program "$pid"
rm -rf "$work"
exit 0
