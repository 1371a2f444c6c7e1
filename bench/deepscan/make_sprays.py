#!/usr/bin/env python3
"""Hostile deep-scan inputs.

Sprays: images where every sector starts a file that never ends, so that
every candidate's walk runs over the rest of the image, at 1, 4, 16, 64
and 256 MiB (spray-FAMILY-NMiB.img):
  gzip  a gzip header, then a non-final stored deflate block that swallows
        the next sector's header and hands over to its stored block: one
        deflate stream through to the image's end, never finished
  swf   the same inside a zlib-compressed SWF
  pdf   "%PDF-1.4" and no "%%EOF" anywhere
  xz    an XZ stream header and no footer anywhere
  zip   a local file header and no end-of-central-directory record
  bz2   the first sector of a real bzip2 stream of random bytes
Single images (walks that must stay stoppable):
  bomb-bz2.img     bzip2 streams of one block each, back to back, each
                   inflating to 46 MB (a chain of gigabytes)
  bomb-gzip.img    one gzip member inflating to 2 GiB
  chain-gzip.img   256 gzip members back to back, 8 MiB inflated each
  bomb-swf.img     a zlib SWF inflating to 2 GiB
  loop-tiff.img    a TIFF whose directory points back at itself, listing a
                   million strip offsets
Disks full of bombs (the work of a whole scan is bounded by its device's
bytes), at each size given:
  bz2-sectors-NMiB.img       a bzip2 stream of 45 MB of zeros in every sector
  gzip-bombs-256KiB-NMiB.img gzip members of 256 KiB back to back, each
                             inflating to about 256 MiB of zeros
  gzip-bombs-1MiB-NMiB.img   the same with members of 1 MiB (1 GiB each)
Bombs (each walk's work is bounded by the bytes it covers; built from one
deflated MiB of zeros repeated, so a gigabyte costs a kilobyte to write):
  huge-bz2.img     1,000 bzip2 streams of 1 GiB each, back to back
  huge-gzip.img    one gzip member of 16 GiB of zeros
  huge-psb.img     a PSB whose zlib image data inflates to 64 GiB
  huge-swf.img     an SWF whose zlib body inflates to 4 GiB
  endless-gzip.img a gzip whose deflate stream runs 4 GiB of zeros and
                   never ends (to the image's end)

usage: make_sprays.py FOLDER [SIZES_MIB=1,4,16,64,256]
"""
import ctypes
import ctypes.util
import bz2
import os
import random
import struct
import sys
import zlib


def stored(length):
    # A non-final stored block header: BFINAL 0, BTYPE 00, LEN, NLEN.
    return bytes([0]) + struct.pack("<HH", length, length ^ 0xFFFF)


def sectors(first):
    return lambda: first + bytes(512 - len(first))


def gzip_sector():
    head = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3])
    return head + stored(512 - 5) + bytes(512 - 15)


def swf_sector():
    head = b"CWS" + bytes([10]) + struct.pack("<I", 0x7FFFFFFF) + bytes([0x78, 0x01])
    return head + stored(512 - 5) + bytes(512 - 15)


def xz_sector():
    flags = bytes([0, 1])
    head = b"\xFD7zXZ\x00" + flags + struct.pack("<I", zlib.crc32(flags))
    return head + bytes([1]) * (512 - len(head))


def zip_sector():
    name = b"never-ends.txt"
    head = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 100, 100, len(name), 0) + name
    return head + bytes([1]) * (512 - len(head))


def bz2_sector():
    r = random.Random(7)
    return bz2.compress(bytes(r.getrandbits(8) for _ in range(200000)), 9)[:512]


SPRAYS = {
    "gzip": gzip_sector,
    "swf": swf_sector,
    "pdf": lambda: b"%PDF-1.4\n%" + bytes([1]) * (512 - 10),
    "xz": xz_sector,
    "zip": zip_sector,
    "bz2": bz2_sector,
}


def pad(data):
    return data + bytes(-len(data) % 512 + 4096)


def singles(folder):
    block = bz2.compress(b"x" * (46 << 20), 9)
    with open(os.path.join(folder, "bomb-bz2.img"), "wb") as f:
        f.write(pad(block * 4096))
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    chunk = bytes(64 << 20)
    member = b"".join(z.compress(chunk) for _ in range(32)) + z.flush()
    with open(os.path.join(folder, "bomb-gzip.img"), "wb") as f:
        f.write(pad(member))
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    small = z.compress(bytes(8 << 20)) + z.flush()
    with open(os.path.join(folder, "chain-gzip.img"), "wb") as f:
        f.write(pad(small * 256))
    z = zlib.compressobj(1, zlib.DEFLATED, 15)
    movie = b"".join(z.compress(chunk) for _ in range(32)) + z.flush()
    with open(os.path.join(folder, "bomb-swf.img"), "wb") as f:
        f.write(pad(b"CWS" + bytes([10]) + struct.pack("<I", 0xFFFFFFFF) + movie))
    strips = 1 << 20
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 3)
    tiff += struct.pack("<HHII", 273, 4, strips, 64) + struct.pack("<HHII", 279, 4, 1, 16)
    tiff += struct.pack("<HHII", 330, 4, 1, 8) + struct.pack("<I", 8)
    tiff += bytes(64 - len(tiff)) + struct.pack("<I", 100) * strips
    with open(os.path.join(folder, "loop-tiff.img"), "wb") as f:
        f.write(pad(tiff))


LIBZ = ctypes.CDLL(ctypes.util.find_library("z") or "libz.so.1")
LIBZ.crc32_combine.restype = ctypes.c_ulong
LIBZ.crc32_combine.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long]
LIBZ.adler32_combine.restype = ctypes.c_ulong
LIBZ.adler32_combine.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long]


def zero_mebibytes(mib):
    """A raw deflate stream of mib MiB of zeros (not ended), its CRC-32 and Adler-32."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(1 << 20)
    piece = z.compress(zeros) + z.flush(zlib.Z_SYNC_FLUSH)
    crc1, adler1 = zlib.crc32(zeros), zlib.adler32(zeros)
    crc, adler = 0, 1
    for _ in range(mib):
        crc = LIBZ.crc32_combine(crc, crc1, 1 << 20)
        adler = LIBZ.adler32_combine(adler, adler1, 1 << 20)
    return piece * mib, crc, adler


def bombs(folder):
    block = bz2.compress(b"x" * (1 << 30), 9)
    with open(os.path.join(folder, "huge-bz2.img"), "wb") as f:
        f.write(pad(block * 1000))
    gzip_head = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3])
    stream, crc, _ = zero_mebibytes(16 << 10)
    with open(os.path.join(folder, "huge-gzip.img"), "wb") as f:
        f.write(pad(gzip_head + stream + b"\x03\x00" + struct.pack("<II", crc, 0)))
    stream, _, adler = zero_mebibytes(64 << 10)
    # 4 channels of 8 bits, 131072 x 131072: 64 GiB of rows
    psb = b"8BPS" + struct.pack(">H", 2) + bytes(6) + struct.pack(">HIIHH", 4, 131072, 131072, 8, 3)
    psb += struct.pack(">IIQH", 0, 0, 0, 2) + b"\x78\x01" + stream + b"\x03\x00" + struct.pack(">I", adler)
    with open(os.path.join(folder, "huge-psb.img"), "wb") as f:
        f.write(pad(psb))
    stream, _, adler = zero_mebibytes(4095)
    swf = b"CWS" + bytes([10]) + struct.pack("<I", (4095 << 20) + 8) + b"\x78\x01" + stream + b"\x03\x00"
    with open(os.path.join(folder, "huge-swf.img"), "wb") as f:
        f.write(pad(swf + struct.pack(">I", adler)))
    stream, _, _ = zero_mebibytes(4 << 10)
    endless = gzip_head + stream
    # Stored bytes up to a block boundary: the stream runs on to the image's end.
    n = -(len(endless) + 5) % 512
    endless += bytes([0]) + struct.pack("<HH", n, n ^ 0xFFFF) + bytes([1]) * n
    with open(os.path.join(folder, "endless-gzip.img"), "wb") as f:
        f.write(endless)


def bomb_disks(folder, sizes):
    sector = bz2.compress(bytes(45_000_000), 9)
    sector += bytes(512 - len(sector))
    gzip_head = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3])
    piece = len(zero_mebibytes(1)[0])
    members = {}
    for kib in (256, 1024):
        mib = (kib * 1024 - 64) // piece
        stream, crc, _ = zero_mebibytes(mib)
        member = gzip_head + stream + b"\x03\x00" + struct.pack("<II", crc, (mib << 20) & 0xFFFFFFFF)
        members[kib] = member + bytes(kib * 1024 - len(member))
    for size in sizes:
        with open(os.path.join(folder, f"bz2-sectors-{size}MiB.img"), "wb") as f:
            f.write(sector * (size << 11))
        for kib, name in ((256, "256KiB"), (1024, "1MiB")):
            with open(os.path.join(folder, f"gzip-bombs-{name}-{size}MiB.img"), "wb") as f:
                f.write(members[kib] * (size * 1024 // kib))


def main():
    folder = sys.argv[1]
    sizes = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "1,4,16,64,256").split(",")]
    os.makedirs(folder, exist_ok=True)
    for family, make in SPRAYS.items():
        sector = make()
        assert len(sector) == 512, family
        for mib in sizes:
            with open(os.path.join(folder, f"spray-{family}-{mib}MiB.img"), "wb") as f:
                f.write(sector * (mib << 11))
    singles(folder)
    bombs(folder)
    bomb_disks(folder, sizes)


main()
