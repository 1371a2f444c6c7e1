#!/bin/bash
# Builds a 2 GiB NTFS and a 2 GiB FAT32 image, each holding 30,000 files in
# 300 folders of which 10,000 are then deleted, and times side by side on
# each image: a plain read of the image (cat), the deleted-file scanner and
# "fls -r -d" of The Sleuth Kit, and the recovery of every deleted file
# through the recoverers and "tsk_recover -e". Wall seconds, MB/s of image
# and peak memory for each.
#
# Run by hand as root (FUSE for ntfs-3g, mtools for FAT32); installs the
# sleuthkit package when it is missing. The images live in a temporary
# folder and are removed at the end.
#
# usage: bench/run_bench.sh [BUILD_DIR]   (a release build; default build/release)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${1:-$ROOT/build/release}
BENCH=$BUILD/bench/zk_scan_bench
[ -x "$BENCH" ] || { echo "build $BENCH first (cmake -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
if ! command -v fls >/dev/null || ! command -v tsk_recover >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sleuthkit >/dev/null
fi
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

WORK=$(mktemp -d /var/tmp/zkbench.XXXXXX)
MNT=""
cleanup() {
  [ -n "$MNT" ] && fusermount3 -u "$MNT" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# 300 folders of 100 files, 1 KiB to 64 KiB each (about 1 GB in all); every
# third file is on the deletion list.
python3 - "$WORK/src" "$WORK/deleted.txt" <<'PY'
import os, random, sys
src, listing = sys.argv[1], sys.argv[2]
rng = random.Random(20240601)
with open(listing, "w") as gone:
    for d in range(300):
        folder = os.path.join(src, "folder_%03d" % d)
        os.makedirs(folder)
        for f in range(100):
            name = "file_%03d_%03d.bin" % (d, f)
            with open(os.path.join(folder, name), "wb") as out:
                out.write(os.urandom(rng.randint(1024, 65536)))
            if (d * 100 + f) % 3 == 0:
                gone.write("folder_%03d/%s\n" % (d, name))
PY

echo "making the FAT32 image"
FAT="$WORK/fat32.img"
truncate -s 2G "$FAT"
mkfs.fat -F 32 -s 8 -n BENCH "$FAT" >/dev/null
mcopy -s -i "$FAT" "$WORK"/src/* ::/
sed 's|^|::/|' "$WORK/deleted.txt" | xargs -d '\n' -n 500 mdel -i "$FAT"

echo "making the NTFS image"
NTFS="$WORK/ntfs.img"
truncate -s 2G "$NTFS"
mkntfs -F -f -q -c 4096 -H 0 -S 0 -p 0 -L BENCH "$NTFS" 2>/dev/null
MNT="$WORK/mnt"
mkdir "$MNT"
ntfs-3g "$NTFS" "$MNT"
cp -r "$WORK"/src/. "$MNT"/
(cd "$MNT" && xargs -d '\n' rm -f < "$WORK/deleted.txt")
sync
for _ in $(seq 20); do fusermount3 -u "$MNT" 2>/dev/null && break; sleep 0.5; done
MNT=""
rm -rf "$WORK/src"

# time LABEL IMAGE_MB COMMAND...: wall seconds and peak memory of a command.
timed() {
  local label=$1 mb=$2
  shift 2
  local t
  /usr/bin/time -f "%e %M" "$@" >/dev/null 2>"$WORK/time.txt" || true
  t=$(tail -1 "$WORK/time.txt")
  awk -v l="$label" -v mb="$mb" -v t="$t" 'BEGIN { split(t, a, " "); s = a[1] < 0.005 ? 0.005 : a[1];
    printf "  %-28s %8.3f s %8.0f MB/s %8.1f MiB peak\n", l, a[1], mb / s, a[2] / 1024 }'
}

for kind in fat32 ntfs; do
  img="$WORK/$kind.img"
  mb=$(( $(stat -c %s "$img") / 1000000 ))
  echo "== $kind image: $mb MB"
  cat "$img" >/dev/null   # into the page cache: every run below reads from memory
  timed "cat image > /dev/null" "$mb" cat "$img"
  for run in 1 2 3; do
    echo "  zemvok deleted-file scan:   $("$BENCH" scan "$kind" "$img")"
  done
  for run in 1 2 3; do timed "fls -r -d" "$mb" fls -r -d "$img"; done
  echo "  fls -r -d entries: $(fls -r -d "$img" | grep -c -v '^+* *d/d' || true)"
  out="$WORK/out-$kind"
  mkdir "$out"
  echo "  zemvok scan + recovery:     $("$BENCH" recover "$kind" "$img" "$out")"
  echo "  recovered files: $(ls "$out" | wc -l), $(du -sm "$out" | cut -f1) MiB"
  rm -rf "$out"
  mkdir "$out"
  timed "tsk_recover -e" "$mb" tsk_recover -e "$img" "$out"
  echo "  tsk_recover -e files: $(find "$out" -type f | wc -l)"
  rm -rf "$out"
done
