#!/usr/bin/env python3
"""Makes the carver target's seeds: small raw images (the sparse form of
entries/FuzzImage.h) with small but well-formed JPEG, PNG, PDF, ZIP, RIFF and
MP4 files planted on sector boundaries, one of them across the carver's
64 KiB read blocks; and the carver's test files of the other families
(tests/scanservice/fixtures/carve, unpacked with zstd), a few to a seed.
Usage: make_carver_seeds.py <out-dir>"""
import os
import struct
import subprocess
import sys
import zlib

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "scanservice", "fixtures", "carve")


def fixture(name):
    return subprocess.run(["zstd", "-dc", os.path.join(FIXTURES, name + ".zst")], check=True,
                          stdout=subprocess.PIPE).stdout


def planted(names):
    """Files one after the other on 4 KiB boundaries: (sector, bytes) pairs
    and the image size in KiB."""
    out, sector = [], 8
    for n in names:
        data = fixture(n)
        out.append((sector, data))
        sector += (len(data) + 4095) // 4096 * 8 + 8
    return (sector * 512 + 1023) // 1024, out


def jpeg():
    seg = lambda m, body: b"\xff" + bytes([m]) + struct.pack(">H", len(body) + 2) + body
    return (b"\xff\xd8" + seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + seg(0xC0, b"\x08\x00\x04\x00\x04\x01\x01\x11\x00")
            + seg(0xDA, b"\x01\x01\x00\x00\x3f\x00")
            + b"\x12\xff\x00\x34\xff\xd0\x56" + b"\xff\xd9")


def png():
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00" * 20)) + chunk(b"IEND", b""))


def pdf():
    return (b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"
            b"2 0 obj\n<< >>\nendobj\nxref\n0 1\n%%EOF\n")


def zip_file():
    name, data = b"word/a.txt", b"hello"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0) + name + data
    cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data), len(data),
                     len(name), 0, 0, 0, 0, 0, 0) + name
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(local), 0)
    return local + cd + eocd


def riff(form):
    body = form + b"fmt " + struct.pack("<I", 16) + b"\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00"
    body += b"data" + struct.pack("<I", 8) + bytes(range(8))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def mp4():
    box = lambda t, d: struct.pack(">I", len(d) + 8) + t + d
    return (box(b"ftyp", b"isom\x00\x00\x02\x00isommp41") + box(b"free", b"")
            + box(b"mdat", bytes(100)) + box(b"moov", box(b"mvhd", bytes(100))))


def sparse(kib, files):
    # Sectors of zeros are left out: the image reads them as zeros anyway.
    out = struct.pack("<I", kib)
    for sector, data in files:
        for i in range(0, len(data), 0xFE00):
            part = data[i:i + 0xFE00]
            for j in range(0, len(part), 512):
                piece = part[j:j + 512]
                if piece.strip(b"\0"):
                    out += struct.pack("<IH", sector + (i + j) // 512, len(piece)) + piece
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "images": sparse(64, [(0, jpeg()), (8, png()), (16, jpeg() + png())]),
        "documents": sparse(64, [(1, pdf()), (9, zip_file()), (20, b"PK\x03\x04" + bytes(40))]),
        "media": sparse(64, [(0, riff(b"WAVE")), (4, riff(b"AVI ")), (12, mp4())]),
        # A PDF that starts in the first 64 KiB read block and ends in the next.
        "straddle": sparse(128, [(126, pdf()[:60] + bytes(2000) + pdf()[60:]), (200, png())]),
    }
    for name, files in {
        "archives": ["notes.txt.gz", "mszip.cab", "rar4.rar", "rar5.rar", "notes.xz", "song.mid"],
        "office": ["setup.msi", "outlook.pst", "drawing.dwg", "rle.psd"],
        "programs": ["library.dll", "signed.exe", "movie-zlib.swf", "movie-lzma.swf", "speech-nb.amr"],
        "text": ["list.xml", "hidden.7z"],
        "disc": ["disc.iso"],
    }.items():
        seeds[name] = sparse(*planted(files))
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
