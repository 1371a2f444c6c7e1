#!/usr/bin/env python3
"""Reads a CTest JUnit report and fails on every skipped test whose reason is
not one of the allowed causes given as regular expressions.

    check_skips.py REPORT.xml [ALLOWED_REGEX ...]

A skip reason is the text GoogleTest prints after "Skipped" (or a script's
"SKIP:" line); a skip with no reason found is never allowed."""
import re
import sys
import xml.etree.ElementTree as ET


def reason_of(case):
    out = "".join(e.text or "" for e in case.iter("system-out"))
    m = re.search(r": Skipped\n(.*)", out)
    if m:
        return m.group(1).strip()
    m = re.search(r"^SKIP: (.*)$", out, re.M)
    return m.group(1).strip() if m else ""


def main():
    report, allowed = sys.argv[1], [re.compile(a) for a in sys.argv[2:]]
    root = ET.parse(report).getroot()
    cases = list(root.iter("testcase"))
    skipped, refused = [], []
    for case in cases:
        status = case.get("status", "")
        if case.find("skipped") is None and status not in ("notrun", "skipped", "disabled"):
            continue
        reason = reason_of(case)
        skipped.append((case.get("name"), reason))
        if not reason or not any(a.search(reason) for a in allowed):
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
