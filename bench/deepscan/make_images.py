#!/usr/bin/env python3
"""Makes the deep-scan bench images in a folder:
  raw.img  - 2 GiB of noise with real files planted at 512-byte boundaries
  fat.img  - a 2 GiB FAT32 file system filled with the same kinds of files
  sources/ - the files, to judge what a carver recovered byte for byte
usage: make_images.py DIR JPEG_DIR"""
import hashlib, os, random, shutil, subprocess, sys

out, jpegs = sys.argv[1], sys.argv[2]
size = 2 << 30
random.seed(7)

pool = []
for root in ("/usr/share", "/usr/lib"):
    for d, _, files in os.walk(root):
        for f in files:
            if "." not in f:
                continue
            ext = f.rsplit(".", 1)[-1].lower()
            if ext in ("png", "jpg", "gif", "pdf", "zip", "jar", "mp3", "wav", "sqlite", "gz", "xz", "bz2", "exe",
                       "dll", "cab", "txt", "xml", "html", "mid"):
                p = os.path.join(d, f)
                try:
                    s = os.path.getsize(p)
                except OSError:
                    continue
                if 4096 <= s <= 32 << 20 and os.path.isfile(p) and not os.path.islink(p):
                    pool.append(p)
pool += [os.path.join(jpegs, f) for f in sorted(os.listdir(jpegs))]
# The carver's test files: one of every family, also those (PSD, RAR, ISO,
# AMR, PST, DWG, SWF, OLE2) that /usr holds none of; each several times.
fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "scanservice", "fixtures", "carve")
unpacked = os.path.join(out, "families")
os.makedirs(unpacked, exist_ok=True)
for f in sorted(os.listdir(fixtures)):
    if f.endswith(".zst"):
        target = os.path.join(unpacked, f[:-4])
        subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(fixtures, f), "-o", target], check=True)
        pool += [target] * 8
pool.sort()
src = os.path.join(out, "sources")
os.makedirs(src, exist_ok=True)
for i, p in enumerate(pool):
    shutil.copyfile(p, os.path.join(src, "%05d.%s" % (i, os.path.basename(p).rsplit(".", 1)[-1].lower())))
files = [os.path.join(src, f) for f in sorted(os.listdir(src))]
print("pool:", len(files), "files,", sum(os.path.getsize(f) for f in files) >> 20, "MiB")

# Raw image: noise gaps and planted files, 512-aligned, until full.
with open(os.path.join(out, "raw.img"), "wb") as img:
    pos = 0
    i = 0
    while True:
        gap = random.randrange(0, 64) * 512 + 512
        data = open(files[i % len(files)], "rb").read()
        i += 1
        if pos + gap + len(data) + 512 > size:
            break
        img.write(os.urandom(gap))
        img.write(data)
        pos += gap + len(data)
        pad = (-pos) % 512
        img.write(os.urandom(pad))
        pos += pad
    img.write(os.urandom(size - pos))
print("raw.img planted", i - 1, "files")

# FAT32 file system filled to about 90 %.
fat = os.path.join(out, "fat.img")
subprocess.run(["mkfs.fat", "-F", "32", "-C", fat, str(size >> 10)], check=True, stdout=subprocess.DEVNULL)
stage = os.path.join(out, "stage")
os.makedirs(stage, exist_ok=True)
total, i = 0, 0
while total < size * 0.88:
    f = files[i % len(files)]
    s = os.path.getsize(f)
    d = os.path.join(stage, "d%03d" % (i // 400))
    os.makedirs(d, exist_ok=True)
    shutil.copyfile(f, os.path.join(d, "%06d_%s" % (i, os.path.basename(f))))
    total += s
    i += 1
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
subprocess.run(["mcopy", "-s", "-i", fat] + [os.path.join(stage, d) for d in sorted(os.listdir(stage))] + ["::/"],
               check=True, env=env)
shutil.rmtree(stage)
print("fat.img holds", i, "files,", total >> 20, "MiB")
