#!/usr/bin/env python3
"""Reads a CTest JUnit report and fails on every skipped test whose reason is
not one of the allowed causes.

    check_skips.py REPORT.xml ALLOWED.txt

ALLOWED.txt holds one regular expression a line ('#' starts a comment); a
reason is allowed only when one of them matches it whole, so a pattern names
one cause and admits no longer reason that merely starts or ends like it. A
skip reason is the whole text GoogleTest prints between "Skipped" and its
"[  SKIPPED ]" line, every line of it (or a script's "SKIP:" line): a reason
of more than one line matches no pattern, and a skip with no reason found is
never allowed."""
import re
import sys
import xml.etree.ElementTree as ET


def reason_of(case):
    out = "".join(e.text or "" for e in case.iter("system-out"))
    m = re.search(r": Skipped\n(.*?)(?:^\[  SKIPPED \]|\Z)", out, re.S | re.M)
    if m:
        return m.group(1).strip()
    m = re.search(r"^SKIP: (.*)$", out, re.M)
    return m.group(1).strip() if m else ""


def read_allowed(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    return [re.compile(line) for line in lines if line.strip() and not line.lstrip().startswith("#")]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    report, allowed = sys.argv[1], read_allowed(sys.argv[2])
    root = ET.parse(report).getroot()
    cases = list(root.iter("testcase"))
    skipped, refused = [], []
    for case in cases:
        status = case.get("status", "")
        if case.find("skipped") is None and status not in ("notrun", "skipped", "disabled"):
            continue
        reason = reason_of(case)
        skipped.append((case.get("name"), reason))
        if not reason or not any(a.fullmatch(reason) for a in allowed):
            refused.append((case.get("name"), reason))
    print(f"{len(cases)} tests reported, {len(skipped)} skipped")
    for name, reason in skipped:
        mark = "!!" if (name, reason) in refused else "  "
        print(f"{mark} skipped {name}: {reason or '(no reason given)'}")
    if refused:
        print(f"{len(refused)} skip(s) with a cause that CI must not have; failing")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
