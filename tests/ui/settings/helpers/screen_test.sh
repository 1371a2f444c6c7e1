#!/bin/sh
# The settings window on a real X server: its texts must show translated and
# its pictures found (read from the report the program keeps of what its
# windows show), xdotool clicks the first check box at its place on the
# screen, the setting must be stored, and a screenshot is taken.
#   screen_test.sh PROGRAM ROOT [raw-key|missing-image]
# With a fault named, the installed bundle lacks a translation or a picture
# and the test passes only when the screen check finds exactly that.
# Fails where Xvfb, xdotool or python3 is missing (scripts/deps installs them).
set -u
if [ "${1:-}" != "--inside" ]; then
  for tool in Xvfb xdotool /usr/bin/import python3 timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "FAIL: $tool is not installed (scripts/deps installs it: packages xvfb, xauth, xdotool, imagemagick, python3)"
      exit 1
    fi
  done
  exec "$2/cmake/with_xvfb.sh" "$0" --inside "$@"
fi
prog=$2
root=$(cd "$3" && pwd)
fault=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-screen-XXXXXX")
. "$root/tests/shell/helpers/screen_checks.sh"
mkdir -p "$work/Applications/Zemvok.app/Contents" "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
resources=$work/Applications/Zemvok.app/Contents/Resources
cp -r "$root/resources" "$resources"
table=$root/resources/en.lproj/Language.strings
case "$fault" in
  "") ;;
  raw-key) grep -v '^"恢复默认值"' "$table" > "$resources/en.lproj/Language.strings"
           want="untranslated keys shown: 恢复默认值" ;;
  missing-image) rm -f "$resources/Images/Check_YES.png" "$resources/Images/Check_YES@2x.png"
                 want="pictures not found: Check_YES" ;;
  *) echo "FAIL: unknown fault $fault"; rm -rf "$work"; exit 1 ;;
esac
export ZEMVOK_ROOT="$work" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb LANGUAGE=en LANG=C.UTF-8 \
  ZK_SCREEN_REPORT="$work/screen.json"
unset XDG_CONFIG_HOME ZEMVOK_BUNDLE
shots=${ZK_SHOTS_DIR:-${TMPDIR:-/tmp}/zk-shots}
mkdir -p "$shots"
pid=
fail() {
  echo "FAIL: $*"
  cat "$work/err.txt"
  stop_program "$pid"
  rm -rf "$work"
  exit 1
}
trap 'stop_program "$pid"; rm -rf "$work"; exit 1' HUP INT TERM
"$prog" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
if [ -n "$fault" ]; then
  # The check must fail, and for the fault made.
  timeout -k 5 900 /usr/bin/python3 "$screen_report" "$work/screen.json" "$pid" "$table" 高级设置 确定 > "$work/screen.txt" 2>&1
  rc=$?
  cat "$work/screen.txt"
  [ $rc -ne 0 ] || fail "the screen check passed a window with the fault $fault"
  grep -qF "$want" "$work/screen.txt" || fail "the screen check did not report: $want"
  echo "the screen check found the fault $fault"
  stop_program "$pid"
  rm -rf "$work"
  exit 0
fi
expect_screen "$table" 高级设置 扫描设定 恢复默认值 确定
timeout -k 5 600 xdotool search --sync --onlyvisible --name "Advanced Settings" > /dev/null || fail "the window never mapped"
i=0
until grep -q '^CLICK' "$work/out.txt"; do
  i=$((i + 1)); [ $i -lt 3000 ] || fail "no click position"; sleep 0.1
done
set -- $(grep '^CLICK' "$work/out.txt")
x=$2 y=$3
/usr/bin/import -window root "$shots/settings_screen_before.png"
xdotool mousemove "$x" "$y" click 1
plist=
i=0
until [ -n "$plist" ] && grep -A1 '<key>isScanOtherType</key>' "$plist" | grep -q '<integer>0</integer>'; do
  i=$((i + 1)); [ $i -lt 3000 ] || fail "the click did not store isScanOtherType = 0 (defaults: ${plist:-none})"
  sleep 0.1
  plist=$(find "$work" -name '*.plist' 2>/dev/null | xargs grep -l isScanOtherType 2>/dev/null | head -1)
done
sleep 0.3
/usr/bin/import -window root "$shots/settings_screen_after.png"
echo "texts translated, pictures found; stored isScanOtherType = 0 in $plist; screenshots in $shots"
stop_program "$pid"
rm -rf "$work"
exit 0
