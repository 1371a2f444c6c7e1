#!/bin/bash
# Builds a 2 GiB NTFS and a 2 GiB FAT32 image holding N files in 300
# folders, of which every third is then deleted, and times side by side on
# each image: a plain read of the image (cat), the deleted-file scanner and
# "fls -r -d" of The Sleuth Kit, and the recovery of the deleted files by
# the product, by plain "tsk_recover" (deleted files only, the same work)
# and, as a second row, by "tsk_recover -e" (every file, three times the
# work), beside "tar -x" of the same deleted files as the floor of writing
# them.
#
# Every row is a whole process under /usr/bin/time: wall seconds, the
# median of RUNS runs, and its peak memory. Every writer writes into the
# same folder of one file system and is followed by `sync -f` inside the
# timing; `sync` runs between steps. Rows say their page-cache state: warm
# (the image was read just before) or cold (caches dropped, only where
# /proc/sys/vm/drop_caches may be written). Recovery rows give the bytes
# actually written and MB/s of those bytes (not of the image).
#
# Scaling: the whole table for each file count of SCALES (default 30000
# and 120000; the files are smaller at the larger count so that both fit).
#
# Run by hand as root (FUSE for ntfs-3g, mtools for FAT32); installs the
# sleuthkit package when it is missing. The images live in a temporary
# folder (WORK_ROOT, default /var/tmp) that is removed at the end.
#
# usage: bench/run_bench.sh [BUILD_DIR]   (a release build; default build/release)
#        env: RUNS=3 SCALES="30000 120000" WORK_ROOT=/var/tmp, COLD=0 leaves the cold
#        rows out (on a machine shared with other measurements)
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/machine.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${1:-$ROOT/build/release}
BENCH=$BUILD/bench/zk_scan_bench
RUNS=${RUNS:-3}
SCALES=${SCALES:-30000 120000}
[ -x "$BENCH" ] || { echo "build $BENCH first (cmake -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
if ! command -v fls >/dev/null || ! command -v tsk_recover >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sleuthkit >/dev/null
fi
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

WORK=$(mktemp -d "${WORK_ROOT:-/var/tmp}/zkbench.XXXXXX")
MNT=""
cleanup() {
  [ -n "$MNT" ] && fusermount3 -u "$MNT" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
OUT="$WORK/out"   # every writer writes here
CAN_DROP=0
if [ "${COLD:-1}" = 1 ] && [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then CAN_DROP=1; fi
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), output: $(df -T "$WORK" | awk 'NR==2 {print $2}'), runs: $RUNS (medians)"
[ $CAN_DROP = 1 ] || echo "cold rows left out: COLD=0, or /proc/sys/vm/drop_caches cannot be written here"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# row LABEL CACHE IMAGE_MB WRITES COMMAND...: the median wall seconds of
# COMMAND (WRITES=1: OUT emptied before, `sync -f OUT` after, inside the
# timing), the largest peak memory, and for writers what OUT holds.
row() {
  local label=$1 cache=$2 mb=$3 writes=$4
  shift 4
  local times=() peaks=() t load
  load=$(cut -d' ' -f1 /proc/loadavg)   # the 1-minute load as the row starts
  steal_mark
  for _ in $(seq "$RUNS"); do
    if [ "$writes" = 1 ]; then rm -rf "$OUT"; mkdir -p "$OUT"; fi
    sync
    [ "$cache" = warm ] || echo 3 > /proc/sys/vm/drop_caches
    t=$( { W=$writes O=$OUT /usr/bin/time -f "%e %M" sh -c '"$@" > /dev/null 2>&1; [ "$W" = 1 ] && sync -f "$O"; true' sh "$@"; } \
         2>&1 | tail -1)
    times+=("${t% *}")
    peaks+=("${t#* }")
  done
  local s p extra="" st
  st=$(steal_since)
  s=$(printf '%s\n' "${times[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
  if [ "$writes" = 1 ]; then
    local files bytes
    files=$(find "$OUT" -type f | wc -l)
    bytes=$(find "$OUT" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    extra=$(awk -v f="$files" -v b="$bytes" -v s="$s" 'BEGIN { if (s < 0.005) s = 0.005;
      printf "%d files, %.1f MB written, %.0f MB/s of them", f, b / 1e6, b / 1e6 / s }')
  fi
  awk -v l="$label" -v c="$cache" -v mb="$mb" -v s="$s" -v p="$p" -v e="$extra" -v all="${times[*]}" -v ld="$load" -v st="$st" 'BEGIN {
    if (s < 0.005) s = 0.005
    printf "  %-30s %-5s %8.3f s %7.0f MB/s of image %8.1f MiB peak  %s  load %s  steal %s  (runs: %s)\n", l, c, s, mb / s, p / 1024, e, ld, st, all }'
}

for FILES in $SCALES; do
  # 300 folders; files of 1 KiB up to MAXKIB, about 1 GB in all.
  MAXKIB=$(( 64 * 30000 / FILES ))
  [ $MAXKIB -ge 2 ] || MAXKIB=2
  rm -rf "$WORK/src" "$WORK"/*.img "$WORK/deleted.tar"
  python3 - "$WORK/src" "$WORK/deleted.txt" "$FILES" "$MAXKIB" <<'PY'
import os, random, sys
src, listing, files, maxkib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20240601)
per = (files + 299) // 300
with open(listing, "w") as gone:
    for n in range(files):
        d, f = divmod(n, per)
        folder = os.path.join(src, "folder_%03d" % d)
        os.makedirs(folder, exist_ok=True)
        name = "file_%03d_%05d.bin" % (d, f)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(os.urandom(rng.randint(1024, maxkib * 1024)))
        if n % 3 == 0:
            gone.write("folder_%03d/%s\n" % (d, name))
PY
  # The deleted files as a tar: what writing them costs at the least.
  (cd "$WORK/src" && tar -cf "$WORK/deleted.tar" -T "$WORK/deleted.txt")

  echo "== $FILES files, $(wc -l < "$WORK/deleted.txt") deleted: making the FAT32 image"
  FAT="$WORK/fat32.img"
  truncate -s 2G "$FAT"
  mkfs.fat -F 32 -s 8 -n BENCH "$FAT" >/dev/null
  mcopy -s -i "$FAT" "$WORK"/src/* ::/
  sed 's|^|::/|' "$WORK/deleted.txt" | xargs -d '\n' -n 500 mdel -i "$FAT"

  echo "== making the NTFS image"
  NTFS="$WORK/ntfs.img"
  truncate -s 2G "$NTFS"
  mkntfs -F -f -q -c 4096 -H 0 -S 0 -p 0 -L BENCH "$NTFS" 2>/dev/null
  MNT="$WORK/mnt"
  mkdir -p "$MNT"
  ntfs-3g "$NTFS" "$MNT"
  cp -r "$WORK"/src/. "$MNT"/
  (cd "$MNT" && xargs -d '\n' rm -f < "$WORK/deleted.txt")
  sync
  for _ in $(seq 20); do fusermount3 -u "$MNT" 2>/dev/null && break; sleep 0.5; done
  MNT=""
  rm -rf "$WORK/src"

  for kind in fat32 ntfs; do
    img="$WORK/$kind.img"
    mb=$(( $(stat -c %s "$img") / 1000000 ))
    echo "== $FILES files, $kind image: $mb MB"
    cat "$img" >/dev/null   # into the page cache: the warm rows read from memory
    row "cat image > /dev/null" warm "$mb" 0 cat "$img"
    echo "  zemvok scan line: $("$BENCH" scan "$kind" "$img")"
    row "zemvok deleted-file scan" warm "$mb" 0 "$BENCH" scan "$kind" "$img"
    row "fls -r -d" warm "$mb" 0 fls -r -d "$img"
    echo "  fls -r -d entries: $(fls -r -d "$img" | grep -c -v '^+* *d/d' || true)"
    row "zemvok scan + recovery" warm "$mb" 1 "$BENCH" recover "$kind" "$img" "$OUT"
    row "zemvok, one copier" warm "$mb" 1 env ZK_RECOVER_THREADS=1 "$BENCH" recover "$kind" "$img" "$OUT"
    row "tsk_recover" warm "$mb" 1 tsk_recover "$img" "$OUT"
    row "tsk_recover -e (every file)" warm "$mb" 1 tsk_recover -e "$img" "$OUT"
    row "tar -x of the deleted files" warm "$mb" 1 tar -xf "$WORK/deleted.tar" -C "$OUT"
    if [ $CAN_DROP = 1 ]; then
      row "cat image > /dev/null" cold "$mb" 0 cat "$img"
      row "zemvok scan + recovery" cold "$mb" 1 "$BENCH" recover "$kind" "$img" "$OUT"
      row "tsk_recover" cold "$mb" 1 tsk_recover "$img" "$OUT"
    fi
    rm -rf "$OUT"
  done
done
