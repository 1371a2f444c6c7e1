#!/usr/bin/env bash
# Every carving family side by side with PhotoRec: the carver's test files
# (tests/scanservice/fixtures/carve) planted in a raw image on 4 KiB
# boundaries, each followed by a sector of zeros and then noise, carved by
# zk_deepscan_bench and by PhotoRec; for each file, which of the two got it
# back byte for byte. Ends non-zero when PhotoRec gets a file exact that the
# carver does not.
# usage: compare_families.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$1
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zk-families-XXXXXX")}
bench="$build/bench/deepscan/zk_deepscan_bench"
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../../tests/scanservice/fixtures/carve"
command -v photorec >/dev/null || { apt-get install -y -qq testdisk >/dev/null; }
rm -rf "$work/src" "$work/zk" "$work/pr"
mkdir -p "$work/src" "$work/zk" "$work/pr"
for f in "$fixtures"/*.zst; do zstd -q -d -f "$f" -o "$work/src/$(basename "${f%.zst}")"; done
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
r = random.Random(5)
with open(os.path.join(work, "families.img"), "wb") as img:
    img.write(bytes(r.getrandbits(8) for _ in range(8192)))
    for name in sorted(os.listdir(os.path.join(work, "src"))):
        data = open(os.path.join(work, "src", name), "rb").read()
        img.write(bytes(-img.tell() % 4096))
        img.write(data)
        img.write(bytes(512))
        img.write(bytes(r.getrandbits(8) for _ in range(r.randrange(1, 8) * 1000)))
    img.write(bytes(-img.tell() % 4096 + 65536))
PY
"$bench" "$work/families.img" "$work/zk" | sed 's/^/  /'
( cd "$work" && photorec /log /d "$work/pr/rec" /cmd "$work/families.img" partition_none,options,paranoid,wholespace,search > /dev/null 2>&1 ) || true
sums() { find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u; }
sums "$work/zk" > "$work/zk.sha"
sums "$work/pr" > "$work/pr.sha"
missing=0
printf "%-20s %-8s %-8s\n" file zemvok photorec
for f in "$work"/src/*; do
  s=$(sha256sum "$f" | awk '{print $1}')
  z=no; p=no
  grep -qx "$s" "$work/zk.sha" && z=exact
  grep -qx "$s" "$work/pr.sha" && p=exact
  printf "%-20s %-8s %-8s\n" "$(basename "$f")" $z $p
  [ $p = exact ] && [ $z != exact ] && missing=$((missing + 1))
done
echo "exact: zemvok $(for f in "$work"/src/*; do sha256sum "$f"; done | awk '{print $1}' | grep -cxf "$work/zk.sha"), photorec $(for f in "$work"/src/*; do sha256sum "$f"; done | awk '{print $1}' | grep -cxf "$work/pr.sha") of $(ls "$work/src" | wc -l); photorec-only: $missing"
echo "work folder: $work"
[ $missing -eq 0 ]
