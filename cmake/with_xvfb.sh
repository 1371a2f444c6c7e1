#!/bin/sh
# Runs a command on an X server of its own: Xvfb picks a free display and
# tells it back (-displayfd), so two runs side by side never take the same
# one; the server ends with the command. The command starts once the server
# has taken a client; the server never resets when its last client leaves
# (-noreset), so a short-lived client (xdotool, import) cannot leave the
# program to meet a server in the middle of a reset.
#   with_xvfb.sh COMMAND [ARG...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/zk-xvfb-XXXXXX") || exit 1
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$dir/display" 2>"$dir/log" &
xpid=$!
i=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xpid" 2>/dev/null || [ $i -ge 600 ]; then
    echo "FAIL: Xvfb did not start"; cat "$dir/log"; kill "$xpid" 2>/dev/null; rm -rf "$dir"; exit 1
  fi
  sleep 0.1; i=$((i + 1))
done
DISPLAY=:$(head -n1 "$dir/display"); export DISPLAY
# A cap of five minutes only stops a hung server.
i=0
until xdotool getdisplaygeometry >/dev/null 2>&1; do
  if ! kill -0 "$xpid" 2>/dev/null || [ $i -ge 3000 ]; then
    echo "FAIL: Xvfb on $DISPLAY never took a client"; cat "$dir/log"; kill "$xpid" 2>/dev/null; rm -rf "$dir"; exit 1
  fi
  sleep 0.1; i=$((i + 1))
done
"$@"
rc=$?
# What the server said, for a command that failed.
if [ $rc -ne 0 ] && [ -s "$dir/log" ]; then
  echo "-- Xvfb on $DISPLAY said:"; tail -n 20 "$dir/log"
fi
# SIGTERM, then SIGKILL when the server still runs after five seconds.
kill "$xpid" 2>/dev/null
i=0
while [ $i -lt 50 ] && [ -n "$(sed -n 's/.*) \([^Z]\).*/\1/p' "/proc/$xpid/stat" 2>/dev/null)" ]; do
  sleep 0.1; i=$((i + 1))
done
kill -KILL "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -rf "$dir"
exit $rc
