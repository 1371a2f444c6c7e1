#!/bin/sh
# Runs a command on an X server of its own: Xvfb picks a free display and
# tells it back (-displayfd), so two runs side by side never take the same
# one; the server ends with the command.
#   with_xvfb.sh COMMAND [ARG...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/zk-xvfb-XXXXXX") || exit 1
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$dir/display" 2>"$dir/log" &
xpid=$!
i=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xpid" 2>/dev/null || [ $i -ge 600 ]; then
    echo "FAIL: Xvfb did not start"; cat "$dir/log"; kill "$xpid" 2>/dev/null; rm -rf "$dir"; exit 1
  fi
  sleep 0.1; i=$((i + 1))
done
DISPLAY=:$(head -n1 "$dir/display"); export DISPLAY
"$@"
rc=$?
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
