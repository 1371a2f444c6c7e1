#!/usr/bin/env bash
# Deep-scan benchmark: Zemvok's carver, PhotoRec and cat over the same 2 GiB
# images (a filled FAT32 file system and a raw image with planted files).
#
# Every contender is timed the same way: a whole process under
# /usr/bin/time (wall seconds, peak memory), its output written to the same
# folder of one file system and flushed with `sync -f` inside the timing,
# `sync` between steps, medians of RUNS runs. The page-cache state of each
# row is printed with it: "warm" rows read the image from memory (cat'ed
# before); "cold" rows come after dropping the caches, where
# /proc/sys/vm/drop_caches may be written (root).
#
# Rows per image:
#   cat                       the page-cache (or disk) read rate to aim at
#   carve only, N threads     the carver alone: 1 thread, 2 threads on 2
#                             cores (taskset), every core; searching the
#                             image in place as the service does (its peak
#                             counts the page-cache pages mapped at once),
#                             and ", read" into buffers instead; ", no
#                             gzip": every family but gzip
#   zemvok / photorec         scan and write every hit, then sync
# and which source files each wrote byte for byte.
#
# Needs a release build with bench/deepscan, mtools, dosfstools, python3 and
# testdisk (installed here when missing).
# usage: run_deepscan_bench.sh BUILD_DIR [WORK_DIR]   (env: RUNS=3, COLD=0 leaves the
# cold rows out, on a machine shared with other measurements). Each row
# prints the load as it starts and the steal (CPU time the hypervisor gave
# to other machines) while it ran.
set -euo pipefail
build=$1
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zk-deepscan-XXXXXX")}
runs=${RUNS:-3}
bench="$build/bench/deepscan/zk_deepscan_bench"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../machine.sh"
command -v photorec >/dev/null || { apt-get install -y -qq testdisk >/dev/null; }
mkdir -p "$work/jpegs"
[ -f "$work/raw.img" ] || { "$bench" --make-jpegs "$work/jpegs" 150; python3 "$here/make_images.py" "$work" "$work/jpegs"; }
( cd "$work/sources" && sha256sum * | awk '{print $1}' | sort -u ) > "$work/sources.sha"
out="$work/out"   # every contender writes here: one file system for all
mkdir -p "$out"
can_drop=0
if [ "${COLD:-1}" = 1 ] && [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then can_drop=1; fi

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), output: $(df -T "$out" | awk 'NR==2 {print $2}') ($out), runs: $runs (medians)"
[ $can_drop = 1 ] || echo "cold rows left out: COLD=0, or /proc/sys/vm/drop_caches cannot be written here"

exact() {  # files of a folder whose bytes equal a source file
  find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u | comm -12 - "$work/sources.sha"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# row LABEL CACHE MB DIR COMMAND...: median wall seconds (COMMAND then
# `sync -f DIR`, DIR emptied before each run) and the largest peak memory.
row() {
  local label=$1 cache=$2 mb=$3 dir=$4
  shift 4
  local times=() peaks=() load
  # The machine's load (1-minute average) as the row starts: other work
  # running meanwhile slows the multi-core rows first.
  load=$(cut -d' ' -f1 /proc/loadavg)
  steal_mark
  for _ in $(seq "$runs"); do
    if [ -n "$dir" ]; then rm -rf "$dir"; mkdir -p "$dir"; fi
    sync
    [ "$cache" = warm ] || { echo 3 > /proc/sys/vm/drop_caches; }
    local t
    t=$( { /usr/bin/time -f "%e %M" sh -c '"$@" > /dev/null 2>&1; [ -z "$SYNCDIR" ] || sync -f "$SYNCDIR"' sh "$@"; } 2>&1 | tail -1)
    times+=("${t% *}")
    peaks+=("${t#* }")
  done
  local s p st
  st=$(steal_since)
  s=$(printf '%s\n' "${times[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
  awk -v l="$label" -v c="$cache" -v mb="$mb" -v s="$s" -v p="$p" -v all="${times[*]}" -v ld="$load" -v st="$st" 'BEGIN {
    if (s < 0.005) s = 0.005
    printf "  %-34s %-5s %7.2f s %7.0f MB/s %8.1f MiB peak   load %s  steal %s  (runs: %s)\n", l, c, s, mb / s, p / 1024, ld, st, all }'
}

cores=$(nproc)
nogzip=FILE_TYPE_7Z,FILE_TYPE_AMR,FILE_TYPE_BMP,FILE_TYPE_CAB,FILE_TYPE_CAD,FILE_TYPE_CAMERA,FILE_TYPE_COMMON,FILE_TYPE_GIF
nogzip=$nogzip,FILE_TYPE_ICON,FILE_TYPE_ISO,FILE_TYPE_JPG,FILE_TYPE_MOV,FILE_TYPE_MP3,FILE_TYPE_OGG,FILE_TYPE_OUTLOOK
nogzip=$nogzip,FILE_TYPE_PDF,FILE_TYPE_PE,FILE_TYPE_PNG,FILE_TYPE_PSD,FILE_TYPE_RAR,FILE_TYPE_RIFF,FILE_TYPE_SQLite
nogzip=$nogzip,FILE_TYPE_SWF6,FILE_TYPE_TEXT,FILE_TYPE_ZIP
for img in fat raw; do
  f="$work/$img.img"
  mb=$(( $(stat -c %s "$f") / 1000000 ))
  echo "== $img.img ($mb MB)"
  cat "$f" > /dev/null   # warm the page cache for every contender alike
  SYNCDIR= row "cat" warm "$mb" "" cat "$f"
  SYNCDIR= row "carve only, 1 thread" warm "$mb" "" "$bench" --threads 1 --scan-only "$f"
  SYNCDIR= row "carve only, 2 threads on 2 cores" warm "$mb" "" taskset -c 0,1 "$bench" --threads 2 --scan-only "$f"
  SYNCDIR= row "carve only, $cores threads" warm "$mb" "" "$bench" --threads 0 --scan-only "$f"
  SYNCDIR= row "carve only, $cores threads, read" warm "$mb" "" "$bench" --threads 0 --no-map --scan-only "$f"
  # What measuring gzip streams to their exact end costs (they are inflated
  # whole to check the trailer's CRC-32 and size).
  SYNCDIR= row "carve only, $cores threads, no gzip" warm "$mb" "" "$bench" --threads 0 --families "$nogzip" --scan-only "$f"
  SYNCDIR="$out" row "zemvok scan+write+sync" warm "$mb" "$out" "$bench" "$f" "$out"
  exact "$out" > "$work/zk-$img.exact"
  # photorec writes its log into the current folder.
  ( cd "$work" && SYNCDIR="$out" row "photorec scan+write+sync" warm "$mb" "$out" \
    photorec /log /d "$out/rec" /cmd "$f" partition_none,options,paranoid,wholespace,search )
  exact "$out" > "$work/pr-$img.exact"
  echo "  byte-exact sources: zemvok $(wc -l < "$work/zk-$img.exact"), photorec $(wc -l < "$work/pr-$img.exact"), photorec-only $(comm -13 "$work/zk-$img.exact" "$work/pr-$img.exact" | wc -l)"
  if [ $can_drop = 1 ]; then
    SYNCDIR= row "cat" cold "$mb" "" cat "$f"
    SYNCDIR= row "carve only, $cores threads" cold "$mb" "" "$bench" --threads 0 --scan-only "$f"
    SYNCDIR="$out" row "zemvok scan+write+sync" cold "$mb" "$out" "$bench" "$f" "$out"
    ( cd "$work" && SYNCDIR="$out" row "photorec scan+write+sync" cold "$mb" "$out" \
      photorec /log /d "$out/rec" /cmd "$f" partition_none,options,paranoid,wholespace,search )
  fi
  rm -rf "$out"; mkdir -p "$out"
done
echo "work folder: $work"
