#!/usr/bin/python3
# Checks, from an strace log of openat calls (strace -f -e trace=openat), that
# a program found its resources in the given folder: its strings table for
# the language, and every picture it looked up under any of a picture's
# names (NAME@2x.png, NAME.png in Images, NAME.png beside them).
#   resource_opens.py STRACE_LOG RESOURCES_FOLDER LANGUAGE
import os
import re
import sys


def main():
    log, folder, language = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
    opened = re.compile(r'openat\([^,]+, "([^"]+)", [^)]*\) = (-?\d+)')
    pictures = {}
    strings = None
    for line in open(log, encoding="utf-8", errors="replace"):
        m = opened.search(line)
        if not m:
            continue
        path, result = m.group(1), int(m.group(2))
        real = os.path.realpath(path) if result >= 0 else path
        if path.endswith("/" + language + ".lproj/Language.strings"):
            strings = (path, result >= 0 and real.startswith(folder + "/"))
        # (the picture reader also tries other endings on a name it cannot
        # open; those are no names of a picture)
        p = re.search(r"/Resources/(?:Images/)?([^/.]+?)(?:@2x)?\.png$", path)
        if p:
            name = p.group(1)
            pictures[name] = pictures.get(name, False) or (result >= 0 and real.startswith(folder + "/"))
    failed = False
    if not strings or not strings[1]:
        print("FAIL: the %s strings table was not read from %s (%s)" % (language, folder,
              strings[0] if strings else "never looked up"))
        failed = True
    missing = sorted(n for n, found in pictures.items() if not found)
    if missing:
        print("FAIL: pictures not found in %s: %s" % (folder, " ".join(missing)))
        failed = True
    if not pictures:
        print("FAIL: no picture was looked up")
        failed = True
    if not failed:
        print("resources: the %s table and %d pictures from %s" % (language, len(pictures), folder))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
