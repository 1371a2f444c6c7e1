#!/usr/bin/env python3
"""Makes the seed corpora of the volume targets from the committed fixture
images: each seed is the sparse form the volume targets read (see
entries/FuzzImage.h) holding the non-zero sectors of the regions where the
volume keeps its structures. Usage: make_seeds.py <out-dir>"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIX = os.path.join(ROOT, "tests", "filesystems", "fixtures")
CHUNK = 32 * 1024


def unpack(src, tmp):
    out = os.path.join(tmp, os.path.basename(src)[:-4])
    subprocess.run(["zstd", "-q", "-d", "-f", src, "-o", out], check=True)
    with open(out, "rb") as f:
        return f.read()


def fat_regions(img):
    bps, spc, res, nf, rootent = struct.unpack_from("<HBHBH", img, 11)
    spf = struct.unpack_from("<H", img, 22)[0] or struct.unpack_from("<I", img, 36)[0]
    data = (res + nf * spf) * bps + rootent * 32
    return [(0, data + 12 * bps * spc)]


def exfat_regions(img):
    fatoff, fatlen, heapoff, _count, root = struct.unpack_from("<IIIII", img, 80)
    bps = 1 << img[108]
    cluster = bps << img[109]
    heap = heapoff * bps
    return [(0, 24 * bps), (fatoff * bps, (fatoff + fatlen) * bps), (heap, heap + (root + 6) * cluster)]


def ntfs_regions(img):
    bps = struct.unpack_from("<H", img, 11)[0]
    cluster = bps * img[13] if img[13] < 128 else bps << (256 - img[13])
    mft = struct.unpack_from("<Q", img, 48)[0] * cluster
    raw = struct.unpack_from("<b", img, 64)[0]
    record = cluster * raw if raw > 0 else 1 << -raw
    # The system records, the first user records, and the deleted ones of the
    # fixtures (the scanners' hits).
    out = [(0, 8192), (mft, mft + 16 * record), (mft + 64 * record, mft + 72 * record),
           (mft + 232 * record, mft + 248 * record)]
    # Index blocks of the folders, wherever they lie.
    blocks = [at for at in range(0, len(img), 512) if img[at:at + 4] == b"INDX"]
    out += [(at, at + 4096) for at in blocks[:4]]
    return out


def seed(img, regions):
    sectors = set()
    for start, end in regions:
        for at in range(start - start % 512, min(end, len(img)), 512):
            if any(img[at:at + 512]):
                sectors.add(at // 512)
    out = bytearray(struct.pack("<I", len(img) // 1024))
    run = []
    for s in sorted(sectors) + [None]:
        if run and (s is None or s != run[-1] + 1 or len(run) * 512 >= CHUNK):
            body = img[run[0] * 512:(run[-1] + 1) * 512]
            out += struct.pack("<IH", run[0], len(body)) + body
            run = []
        if s is not None:
            run.append(s)
    return bytes(out)


def main():
    out = sys.argv[1]
    jobs = [("fat_volume", n, fat_regions) for n in
            ["fat12", "fat16", "fat16-4k", "fat16-formatted", "fat32", "fat32-formatted"]]
    jobs += [("fat_volume", n, exfat_regions) for n in ["exfat-512", "exfat-4k", "exfat-4k-formatted"]]
    jobs += [("ntfs_volume", "ntfs/" + n, ntfs_regions) for n in
             ["ntfs_s512_c512", "ntfs_s512_c4096", "ntfs_s4096_c4096", "ntfs_formatted"]]
    with tempfile.TemporaryDirectory() as tmp:
        for target, name, regions in jobs:
            img = unpack(os.path.join(FIX, name + ".img.zst"), tmp)
            os.makedirs(os.path.join(out, target), exist_ok=True)
            path = os.path.join(out, target, os.path.basename(name))
            with open(path, "wb") as f:
                f.write(seed(img, regions(img)))
            os.remove(os.path.join(tmp, os.path.basename(name) + ".img"))


if __name__ == "__main__":
    main()
