#!/bin/sh
# The application on a real X server, driven only by xdotool clicks at the
# places of its visible controls: the first-launch guide's computer choice,
# a volume tile of a FAT32 image given with --image, Next to the scan modes,
# Next to the file types and Scan. Each page is captured with import; the
# page changes are read back from the run's log. Skips (77) where xvfb-run,
# xdotool or import is missing.
set -u
zemvok=$1
root=$2
for tool in xvfb-run xdotool /usr/bin/import zstd; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, xauth, xdotool, imagemagick, zstd)"
    exit 77
  fi
done
if [ "${3:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$zemvok" "$root" --inside
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-home-screen-XXXXXX")
mkdir -p "$work/Applications/Zemvok.app/Contents" "$work/home" "$work/tmp" "$work/runtime" "$work/Library/Logs"
chmod 700 "$work/runtime"
cp -r "$root/resources" "$work/Applications/Zemvok.app/Contents/Resources"
zstd -d -q -f "$root/tests/filesystems/fixtures/fat32.img.zst" -o "$work/fat32.img"
# A hermetic run: no host map, so nothing leaves the machine.
export ZEMVOK_ROOT="$work" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb LANGUAGE=en LANG=C.UTF-8
unset XDG_CONFIG_HOME WAYLAND_DISPLAY
shots=${ZK_SHOTS_DIR:-$root/shots}
mkdir -p "$shots"
"$zemvok" --image "$work/fat32.img" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
log() { cat "$work"/Library/Logs/Zemvok/*.log 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  log | tail -30
  cat "$work/err.txt"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$work"
  exit 1
}
# The window of the given content size; its top-left corner on the screen.
# The layer's own title strip (28 points) sits above the content.
find_window() {
  want=$1
  i=0
  while [ $i -lt 100 ]; do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$WIDTH" = "${want%x*}" ]; then
        wx=$X wy=$((Y + 28))
        return 0
      fi
    done
    i=$((i + 1)); sleep 0.1
  done
  return 1
}
# Clicks at a point of the content, given from its top-left corner.
click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep 0.6; }
wait_log() {
  i=0
  until log | grep -q "$1"; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "never saw: $1"; sleep 0.1
  done
}

find_window 640x380 || fail "the guide never showed"
wait_log "\[启动\] InstallCrashUnit"
sleep 0.5
/usr/bin/import -window root "$shots/screen_1_guide.png"
click 170 302                               # Computer recovery
find_window 1000x680 || fail "the home window never showed"
sleep 1
/usr/bin/import -window root "$shots/screen_2_disks.png"
click 160 135                               # the first volume tile
click 910 645                               # Next
wait_log "页面 0 -> 1"
/usr/bin/import -window root "$shots/screen_3_modes.png"
click 910 645                               # Next
wait_log "页面 1 -> 2"
/usr/bin/import -window root "$shots/screen_4_types.png"
click 910 645                               # Scan
wait_log "页面 2 -> 3"
/usr/bin/import -window root "$shots/screen_5_scan.png"
log | grep -q "is not in the host map" && fail "a connection left for a host outside the map"
echo "guide -> disks -> modes -> types -> scan page; screenshots in $shots"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -rf "$work"
exit 0
