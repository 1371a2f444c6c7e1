#!/usr/bin/env python3
"""A full disk of small real files: this machine's own png, jpg, gif, jar/zip,
pdf, gz, ogg, wav, mp3, ico and bmp files (from /usr/share and /usr/lib) back
to back on 512-byte boundaries, as a used disk holds them, until the image
has its size. Prints how many files of each kind went in.

usage: make_fulldisk.py IMAGE [SIZE_MIB=2048]
"""
import os
import sys

KINDS = (".png", ".jpg", ".jpeg", ".gif", ".jar", ".zip", ".pdf", ".gz", ".ogg", ".wav", ".mp3", ".ico", ".bmp")
ROOTS = ("/usr/share", "/usr/lib")


def files():
    for root in ROOTS:
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                if name.lower().endswith(KINDS):
                    path = os.path.join(folder, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        yield path


def main():
    image = sys.argv[1]
    size = (int(sys.argv[2]) if len(sys.argv) > 2 else 2048) << 20
    count = {}
    with open(image, "wb") as out:
        while out.tell() < size:
            before = out.tell()
            for path in files():
                try:
                    data = open(path, "rb").read()
                except OSError:
                    continue
                if not data or out.tell() + len(data) > size:
                    continue
                out.write(data)
                out.write(bytes(-out.tell() % 512))
                kind = os.path.splitext(path)[1].lower()
                count[kind] = count.get(kind, 0) + 1
            if out.tell() == before:
                break  # nothing more fits
        out.write(bytes(size - out.tell()))
    print(" ".join(f"{k[1:]}:{v}" for k, v in sorted(count.items())), f"total:{sum(count.values())}")


main()
