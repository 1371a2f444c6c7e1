#!/usr/bin/env python3
"""Makes the service_frame target's seeds: call streams as a client sends
them (frames of entries/ServiceFrameEntry.h) naming the entry's image
"fuzzsvc0". Usage: make_service_frame_seeds.py <out-dir>"""
import json
import os
import struct
import sys


def text(s):
    b = s.encode()
    return b"\x01" + struct.pack("<I", len(b)) + b


def i64(v):
    return b"\x02" + struct.pack("<q", v)


def u64(v):
    return b"\x03" + struct.pack("<Q", v)


def boolean(v):
    return b"\x04" + bytes([1 if v else 0])


NIL = b"\x00"


def call(seq, op, *args):
    body = b"\x01" + struct.pack("<QHB", seq, op, len(args)) + b"".join(args)
    return struct.pack("<I", len(body)) + body


def polls(seq):
    return b"".join(call(seq + i, op) for i, op in enumerate((9, 8, 11, 10)))


deep = json.dumps({"Base": "4096", "Offset": "0", "FileSize": "52", "ReadBlockSize": "1048576",
                   "ScanBlockSize": "512", "Extname": "jpg", "VolumeName": "fuzzsvc0"})
deleted = json.dumps({"FileName": "a.jpg", "Path": "/", "WriteTime": "2021-03-05 10:00:00", "FileSize": "52",
                      "StartCluster": "3", "PerRecoverSuccess": "100", "FileRecord": "0", "DeleteMark": "1"})

seeds = {
    "deep_scan_and_save": call(1, 1, text("fuzz"), boolean(False))
    + call(2, 3, text("fuzzsvc0"), i64(65536), i64(512), text(""), u64(0), u64(0), u64(65536))
    + polls(3) + call(7, 17, text(deep)) + call(8, 16, text(deep)) + call(9, 19, text(deep), text("x"))
    + call(10, 20),
    "deleted_scan": call(1, 2, text("fuzzsvc0"), text("/"), text("msdos"), text("MS-DOS (FAT32)"), text(""))
    + call(2, 6) + call(3, 7) + polls(4) + call(8, 5)
    + call(9, 15, text(deleted), text("fuzzsvc0"), text("/"), text("exfat"), text("ExFAT"), u64(0))
    + call(10, 18, text(deleted), text("y"), text("fuzzsvc0"), text("/"), text("ntfs"), text("NTFS"), u64(2))
    + call(11, 20),
    "format_scan_records": call(1, 4, text("fuzzsvc0"), text("/"), text("ntfs"), NIL, NIL)
    + call(2, 12, text(deleted), text("fuzzsvc0"), text("/"), text("msdos"), text("MS-DOS (FAT16)"), u64(0))
    + call(3, 13, text(deep), text("F000000001.jpg")) + call(4, 14, text("{}"), NIL, NIL, NIL, NIL, u64(0))
    + call(5, 17, text('{"FileSize": "x"}')) + polls(6),
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
