#!/bin/sh
# Runs one window test: Qt's offscreen platform, runtime and cache folders of
# its own (so Qt and the font cache write nowhere outside a temporary
# folder), the shots folder for the pictures it grabs (the build folder's, set
# by CTest; never the checkout), and LeakSanitizer told
# of the memory system libraries keep until exit.
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/zk-window-XXXXXX") || exit 1
mkdir -m 0700 "$dir/runtime" && mkdir "$dir/cache" || exit 1
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
XDG_RUNTIME_DIR="$dir/runtime" XDG_CACHE_HOME="$dir/cache" \
ZK_SHOTS_DIR=${ZK_SHOTS_DIR:-${TMPDIR:-/tmp}/zk-shots} \
LSAN_OPTIONS="suppressions=$root/cmake/lsan_windows.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  "$@"
rc=$?
rm -rf "$dir"
exit $rc
