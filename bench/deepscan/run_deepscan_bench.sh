#!/usr/bin/env bash
# Deep-scan benchmark: Zemvok's carver, PhotoRec and cat over the same 2 GiB
# images (a filled FAT32 file system and a raw image with planted files),
# MB/s and peak memory side by side, and which source files each recovered
# byte for byte. Needs a release build with bench/deepscan, mtools,
# dosfstools, python3 and testdisk (installed here when missing).
# Recovered files are written below WORK_DIR (on tmpfs, such as /dev/shm,
# neither contender waits for the disk).
# usage: run_deepscan_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$1
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zk-deepscan-XXXXXX")}
bench="$build/bench/deepscan/zk_deepscan_bench"
here=$(cd "$(dirname "$0")" && pwd)
command -v photorec >/dev/null || { apt-get install -y -qq testdisk >/dev/null; }
mkdir -p "$work/jpegs"
[ -f "$work/raw.img" ] || { "$bench" --make-jpegs "$work/jpegs" 150; python3 "$here/make_images.py" "$work" "$work/jpegs"; }
( cd "$work/sources" && sha256sum * | awk '{print $1}' | sort -u ) > "$work/sources.sha"

exact() {  # files of a folder whose bytes equal a source file
  find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u | comm -12 - "$work/sources.sha"
}

for img in fat raw; do
  f="$work/$img.img"
  mb=$(( $(stat -c %s "$f") / 1000000 ))
  echo "== $img.img ($mb MB)"
  cat "$f" > /dev/null   # warm the page cache for every contender alike
  /usr/bin/time -f "cat: %e s, peak %M KiB" sh -c "cat '$f' > /dev/null" 2>&1 | awk -v mb=$mb '{print $0, "(" int(mb/$2) " MB/s)"}'
  rm -rf "$work/zk-$img" "$work/pr-$img"; mkdir -p "$work/zk-$img" "$work/pr-$img"
  /usr/bin/time -f "zemvok process: %e s, peak %M KiB" "$bench" "$f" "$work/zk-$img"
  # photorec writes its log into the current folder.
  ( cd "$work" && /usr/bin/time -f "photorec: %e s, peak %M KiB" \
    photorec /log /d "$work/pr-$img/rec" /cmd "$f" partition_none,options,paranoid,wholespace,search > /dev/null 2> "$work/pr-$img.time" ) || true
  tail -1 "$work/pr-$img.time" | awk -v mb=$mb '{print $0, "(" int(mb/$2) " MB/s)"}'
  exact "$work/zk-$img" > "$work/zk-$img.exact"
  exact "$work/pr-$img" > "$work/pr-$img.exact"
  echo "byte-exact sources: zemvok $(wc -l < "$work/zk-$img.exact"), photorec $(wc -l < "$work/pr-$img.exact"), photorec-only $(comm -13 "$work/zk-$img.exact" "$work/pr-$img.exact" | wc -l)"
done
echo "work folder: $work"
