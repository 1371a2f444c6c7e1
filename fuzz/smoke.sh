#!/usr/bin/env bash
# The CI smoke run of the fuzz targets: builds them (run.sh) and runs each for
# a few seconds on its seeds, one after another. Fails on any finding; the
# finding and its log stay in <build>/smoke (printed here) to be replayed.
#   fuzz/smoke.sh [seconds per target, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZK_FUZZ_BUILD:-$root/build/fuzz}
work=$build/smoke
rm -rf "$work"
mkdir -p "$work"
# The targets run at the test command's own priority, and an input counts as
# a hang only after a minute: on a machine busy with other work a seed that
# takes a second (the NTFS images under ASan) ran past a nice 19 target's ten
# seconds.
if ZK_FUZZ_BUILD="$build" ZK_FUZZ_WORK="$work" ZK_FUZZ_JOBS=${ZK_FUZZ_JOBS:-$(nproc)} ZK_FUZZ_NICE=0 \
    ZK_FUZZ_TIMEOUT=60 bash "$root/fuzz/run.sh" "${1:-3}"; then
  # The working corpora grow with every run; only findings are kept.
  find "$work" -mindepth 2 -maxdepth 2 -name corpus -type d -exec rm -rf {} +
  exit 0
fi
for t in "$work"/*/; do
  for f in "$t"findings/*; do
    [ -e "$f" ] || continue
    echo "!! finding kept: $f"
    od -A d -t x1 "$f" | head -8
    echo "-- log: ${t}log"
    tail -40 "${t}log"
  done
done
exit 1
