#!/usr/bin/env bash
# Deep-scan benchmark of what a used disk and hostile bytes ask of the carver.
#
#   full disk   2 GiB of this machine's own small files back to back on
#               512-byte boundaries (make_fulldisk.py): cat of the warm image
#               against the carver on one thread, on every core and on every
#               core without gzip (whose exact end check inflates every
#               stream whole), and the same scan through the scan service as
#               the application runs it (every found file read back as a
#               record by the client)
#   sprays      every sector starts a file that never ends, per family, at
#               64 and 256 MiB (make_sprays.py): the time should grow with
#               the size, not its square (256 MiB at most 5 x 64 MiB), and
#               the run must come to its end (a stall never does)
#   bomb disks  disks full of bombs at 64 and 256 MiB (make_sprays.py): a
#               bzip2 stream in every sector, gzip bombs of 256 KiB and of
#               1 MiB back to back; seconds per GiB against the full disk's
#               on every core (at most 5 x), and the peak anonymous memory
#               (at most 256 MiB)
#   bombs       files that inflate to gigabytes from a few megabytes (or
#               never end): a bzip2 chain of 1,000 streams of 1 GiB, a gzip
#               of 16 GiB of zeros, a PSB whose zlib image data inflates to
#               64 GiB, an SWF whose zlib body inflates to 4 GiB, a deflate
#               stream of 4 GiB of zeros that never ends: each under a
#               second of work per MiB of input (the s/MiB column)
#   stops       single images whose one walk runs long (a bzip2 chain of
#               gigabytes, gzip and SWF bombs, 256 chained gzip members, a
#               TIFF directory that loops): how long a stop takes to be
#               answered, asked 0.5 s and 2.5 s in, and how often progress
#               was shown inside a long walk meanwhile
#
# Every row prints the wall time, the CPU time (user + sys) and the cores
# that kept busy (CPU time / wall time); medians of RUNS runs.
# Needs a release build of bench/deepscan and python3.
# usage: run_hostile_bench.sh BUILD_DIR [WORK_DIR]   (env: RUNS=3, FULLDISK_MIB=2048)
set -euo pipefail
build=$1
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zk-hostile-XXXXXX")}
runs=${RUNS:-3}
bench="$build/bench/deepscan/zk_deepscan_bench"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
[ -f "$work/fulldisk.img" ] || python3 "$here/make_fulldisk.py" "$work/fulldisk.img" "${FULLDISK_MIB:-2048}"
[ -f "$work/endless-gzip.img" ] && [ -f "$work/bz2-sectors-256MiB.img" ] || python3 "$here/make_sprays.py" "$work" 64,256
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), runs: $runs (medians)"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# row LABEL MB COMMAND...: wall, user+sys and cores of COMMAND; the output
# of its last run is kept in $last.
last=""
row() {
  local label=$1 mb=$2
  shift 2
  local walls=() cpus=() t
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/row.time" -f "%e %U %S" "$@" > "$work/row.out" 2>/dev/null || true
    t=$(tail -1 "$work/row.time")
    walls+=("$(echo "$t" | awk '{print $1}')")
    cpus+=("$(echo "$t" | awk '{print $2 + $3}')")
  done
  last=$(cat "$work/row.out")
  local w c
  w=$(printf '%s\n' "${walls[@]}" | median)
  c=$(printf '%s\n' "${cpus[@]}" | median)
  awk -v l="$label" -v w="$w" -v c="$c" -v mb="$mb" 'BEGIN {
    if (w < 0.005) w = 0.005
    printf "  %-44s wall %7.2f s  user+sys %7.2f s  cores %4.1f  %8.0f MB/s\n", l, w, c, c / w, mb / w }'
}

nogzip=FILE_TYPE_7Z,FILE_TYPE_AMR,FILE_TYPE_BMP,FILE_TYPE_CAB,FILE_TYPE_CAD,FILE_TYPE_CAMERA,FILE_TYPE_COMMON,FILE_TYPE_GIF
nogzip=$nogzip,FILE_TYPE_ICON,FILE_TYPE_ISO,FILE_TYPE_JPG,FILE_TYPE_MOV,FILE_TYPE_MP3,FILE_TYPE_OGG,FILE_TYPE_OUTLOOK
nogzip=$nogzip,FILE_TYPE_PDF,FILE_TYPE_PE,FILE_TYPE_PNG,FILE_TYPE_PSD,FILE_TYPE_RAR,FILE_TYPE_RIFF,FILE_TYPE_SQLite
nogzip=$nogzip,FILE_TYPE_SWF6,FILE_TYPE_TEXT,FILE_TYPE_ZIP

f="$work/fulldisk.img"
mb=$(( $(stat -L -c %s "$f") / 1000000 ))
echo "== full disk ($mb MB)"
cat "$f" > /dev/null
row "cat" "$mb" sh -c 'cat "$1" > /dev/null' sh "$f"
row "carve only, 1 thread" "$mb" "$bench" --threads 1 --scan-only "$f"
echo "    $last"
row "carve only, $(nproc) threads" "$mb" "$bench" --threads 0 --scan-only "$f"
echo "    $last"
fullPerGiB=$(awk -v w="$(tail -1 "$work/row.time" | cut -d' ' -f1)" -v b="$(stat -L -c %s "$f")" \
  'BEGIN {printf "%.2f", w / (b / 1073741824)}')
row "carve only, $(nproc) threads, no gzip" "$mb" "$bench" --threads 0 --families "$nogzip" --scan-only "$f"
echo "    $last"
row "through the scan service, $(nproc) threads" "$mb" "$bench" --service "$f"
echo "    $last"
# The same files on one thread and on every core.
"$bench" --threads 1 --scan-only --list "$f" | grep -v '^zemvok' > "$work/one.list"
"$bench" --threads 0 --scan-only --list "$f" | grep -v '^zemvok' > "$work/many.list"
if cmp -s "$work/one.list" "$work/many.list"; then echo "  hits on 1 thread and on every core: the same ($(wc -l < "$work/one.list"))"
else echo "  hits on 1 thread and on every core DIFFER"; fi

echo "== sprays (every core, then one thread)"
for fam in gzip swf pdf xz zip bz2; do
  for mib in 64 256; do
    g="$work/spray-$fam-${mib}MiB.img"
    row "$fam $mib MiB" "$(( mib * 1048576 / 1000000 ))" "$bench" --threads 0 --scan-only "$g"
    row "$fam $mib MiB, 1 thread" "$(( mib * 1048576 / 1000000 ))" "$bench" --threads 1 --scan-only "$g"
  done
done

echo "== disks of bombs (every core; the full disk took $fullPerGiB s/GiB)"
for name in bz2-sectors gzip-bombs-256KiB gzip-bombs-1MiB; do
  for mib in 64 256; do
    g="$work/$name-${mib}MiB.img"
    row "$name $mib MiB" "$(( mib * 1048576 / 1000000 ))" "$bench" --threads 0 --scan-only "$g"
    awk -v w="$(tail -1 "$work/row.time" | cut -d' ' -f1)" -v mib="$mib" -v full="$fullPerGiB" -v out="$last" \
      'BEGIN {s = w / (mib / 1024); printf "    %.2f s/GiB, %.1f x the full disk; %s\n", s, s / full, out}'
  done
done
# The same walk answering a pause: the bytes read after it, once the
# reading stands still.
for threads in 0 1; do
  "$bench" --threads "$threads" --scan-only --pause-after 1 "$work/fulldisk.img" | grep '^pause' | sed "s/^/  full disk, threads $threads: /"
done

echo "== bombs (every core, then one thread; wall seconds per MiB of input)"
for name in huge-bz2 huge-gzip huge-psb huge-swf endless-gzip; do
  g="$work/$name.img"
  mb=$(awk -v b="$(stat -L -c %s "$g")" 'BEGIN {printf "%.2f", b / 1000000}')
  for threads in 0 1; do
    row "$name ($mb MB), threads $threads" "$mb" "$bench" --threads "$threads" --scan-only "$g"
    awk -v b="$(stat -L -c %s "$g")" -v w="$(tail -1 "$work/row.time" | cut -d' ' -f1)" \
      'BEGIN {printf "    %.3f s/MiB (last run)\n", w / (b / 1048576)}'
  done
done

# Asked 2.5 s in too: a walk that has run a second shows how far it has read.
for after in 0.5 2.5; do
  echo "== stops asked $after s in (every core, then one thread)"
  for name in bomb-bz2 bomb-gzip chain-gzip bomb-swf loop-tiff gzip-bombs-1MiB-256MiB bz2-sectors-256MiB; do
    g="$work/$name.img"
    for threads in 0 1; do
      "$bench" --threads "$threads" --scan-only --stop-after "$after" "$g" | grep -v '^zemvok' | sed "s/^/  $name, threads $threads: /"
    done
  done
done
echo "work folder: $work"
