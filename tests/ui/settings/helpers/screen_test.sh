#!/bin/sh
# The settings window on a real X server: xdotool clicks the first check box
# at its place on the screen, the setting must be stored, and a screenshot
# is taken. Fails where Xvfb or xdotool is missing
# (scripts/deps installs them).
prog=$1
root=$2
for tool in Xvfb xdotool /usr/bin/import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (scripts/deps installs it: packages xvfb, xauth, xdotool, imagemagick)"
    exit 1
  fi
done
if [ "${1:-}" != "--inside" ]; then
  exec "$root/cmake/with_xvfb.sh" "$0" --inside "$prog" "$root"
fi
prog=$2
root=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-screen-XXXXXX")
mkdir -p "$work/Applications/Zemvok.app/Contents" "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
cp -r "$root/resources" "$work/Applications/Zemvok.app/Contents/Resources"
export ZEMVOK_ROOT="$work" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME
shots=${ZK_SHOTS_DIR:-${TMPDIR:-/tmp}/zk-shots}
mkdir -p "$shots"
"$prog" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
fail() {
  echo "FAIL: $*"
  cat "$work/err.txt"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$work"
  exit 1
}
timeout 120 xdotool search --sync --onlyvisible --name "高级设置|Advanced Settings" > /dev/null || fail "the window never showed"
i=0
until grep -q '^CLICK' "$work/out.txt"; do
  i=$((i + 1)); [ $i -lt 1200 ] || fail "no click position"; sleep 0.1
done
set -- $(grep '^CLICK' "$work/out.txt")
x=$2 y=$3
/usr/bin/import -window root "$shots/settings_screen_before.png"
xdotool mousemove "$x" "$y" click 1
plist=$(find "$work" -name '*.plist' -path '*Preferences*' 2>/dev/null | head -1)
i=0
until [ -n "$plist" ] && grep -A1 '<key>isScanOtherType</key>' "$plist" | grep -q '<integer>0</integer>'; do
  i=$((i + 1)); [ $i -lt 1200 ] || fail "the click did not store isScanOtherType = 0 (defaults: ${plist:-none})"
  sleep 0.1
  plist=$(find "$work" -name '*.plist' 2>/dev/null | xargs grep -l isScanOtherType 2>/dev/null | head -1)
done
sleep 0.3
/usr/bin/import -window root "$shots/settings_screen_after.png"
echo "stored isScanOtherType = 0 in $plist; screenshots in $shots"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -rf "$work"
exit 0
