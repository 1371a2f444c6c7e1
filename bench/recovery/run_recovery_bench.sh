#!/bin/bash
# The recover button's road beside the floor of writing the same files:
# a FAT32 image holding N files (default 10,000, about 33 KB each, in 100
# folders) that are then deleted; zk_recovery_bench scans it through the
# scan service on the scan page and recovers every found file through
# Recover and the recovery window (offscreen), timed from Recover to the end
# sheet; "tar -x" of the same files followed by "sync -f" is timed into the
# same folder of the same file system. Both outputs are compared with the
# originals. Wall seconds are the median of RUNS runs.
#
# Run by hand as root with mtools and mkfs.fat; a release build with tests
# (cmake -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=ON, target zk_recovery_bench).
#
# usage: bench/recovery/run_recovery_bench.sh [BUILD_DIR]   (default build/release)
#        env: N=10000 RUNS=3 WORK_ROOT=/var/tmp
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build/release}
BENCH=$BUILD/bench/recovery/zk_recovery_bench
N=${N:-10000}
RUNS=${RUNS:-3}
[ -x "$BENCH" ] || { echo "build $BENCH first"; exit 1; }
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
WORK=$(mktemp -d "${WORK_ROOT:-/var/tmp}/zkrecbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SRC=$WORK/src OUT=$WORK/out IMG=$WORK/fat32.img

# The files: sizes 1..64 KiB from a fixed seed, in 100 folders.
python3 - "$SRC" "$N" <<'PY'
import os, random, sys
src, n = sys.argv[1], int(sys.argv[2])
r = random.Random(37)
for i in range(n):
    d = os.path.join(src, "dir%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    size = r.randint(1024, 65536)
    with open(os.path.join(d, "file%05d.bin" % i), "wb") as f:
        f.write(r.randbytes(size))
PY
MB=$(du -sm --apparent-size "$SRC" | cut -f1)
KIB=$(( (MB * 2 + 256) * 1024 ))
mkfs.fat -F 32 -C -n BENCH "$IMG" "$KIB" >/dev/null
mcopy -s -i "$IMG" "$SRC"/dir* ::/
for d in "$SRC"/dir*; do mdel -i "$IMG" "::/$(basename "$d")/*"; done
tar -cf "$WORK/files.tar" -C "$SRC" .
echo "files: $N, $MB MiB, image $((KIB / 1024)) MiB, output: $(df -T "$WORK" | awk 'NR==2 {print $2}'), cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
tars=() apps=()
for _ in $(seq "$RUNS"); do
  rm -rf "$OUT"; mkdir -p "$OUT"; sync
  t0=$(date +%s.%N)
  tar -xf "$WORK/files.tar" -C "$OUT" && sync -f "$OUT"
  t1=$(date +%s.%N)
  tars+=("$(echo "$t1 - $t0" | bc)")
  diff -r -q "$SRC" "$OUT" >/dev/null || { echo "tar output differs"; exit 1; }

  rm -rf "$OUT"; mkdir -p "$OUT"; sync
  line=$(QT_QPA_PLATFORM=offscreen "$BENCH" "$IMG" "$OUT" 2>/dev/null | tail -1)
  echo "  $line"
  apps+=("$(echo "$line" | sed -n 's/.*recover_s=\([0-9.]*\).*/\1/p')")
  diff -r -q "$SRC" "$OUT/Volumes/BENCH" >/dev/null || { echo "recovered files differ from the originals"; exit 1; }
done
T=$(printf '%s\n' "${tars[@]}" | median)
A=$(printf '%s\n' "${apps[@]}" | median)
printf 'tar -x + sync -f   %.3f s\nrecover button     %.3f s\nratio              %.2fx (goal: within 1.2x)\n' "$T" "$A" "$(echo "$A / $T" | bc -l)"
