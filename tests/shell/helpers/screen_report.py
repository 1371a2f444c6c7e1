#!/usr/bin/python3
# Checks what a running program's windows show, from the report it keeps
# when started with ZK_SCREEN_REPORT (visible windows' titles and control
# texts, pictures it could not load):
#   screen_report.py REPORT PID STRINGS_FILE [KEY...]
# Waits until the texts of the given keys, as the strings file translates
# them, all show (the cap, ZK_SCREEN_WAIT seconds or 600, only stops a hung
# run); fails as soon as any shown text is an untranslated key of the file or
# any picture was not found. A failure prints what the windows showed.
import json
import os
import re
import sys
import time


def read_strings(path):
    """The key = text pairs of a text strings file."""
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    quoted = r'"((?:[^"\\]|\\.)*)"'

    def unescape(s):
        return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), s)

    return {unescape(k): unescape(v) for k, v in re.findall(quoted + r"\s*=\s*" + quoted + r"\s*;", text)}


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def read_report(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def shown_texts(report):
    texts = []
    for window in report.get("windows", []):
        for text in [window.get("title", "")] + window.get("texts", []):
            if text.strip():
                texts.append(text.strip())
    return texts


def describe(report):
    if report is None:
        return "no report was written"
    lines = []
    for window in report.get("windows", []):
        lines.append("window \"%s\": %s" % (window.get("title", ""), " | ".join(window.get("texts", []))))
    lines.append("pictures not found: " + (" ".join(report.get("missingImages", [])) or "none"))
    return "\n".join(lines) if lines else "no window is visible"


def faults(report, table, values):
    """What no window may show at any moment: a key of the table shown as it
    is, where the table has another text for it (a text that is also a
    translation is not taken for a key), and a picture not found."""
    raw = sorted({t for t in shown_texts(report) if t in table and table[t].strip() != t and t not in values})
    found = []
    if raw:
        found.append("untranslated keys shown: " + " | ".join(raw))
    if report.get("missingImages"):
        found.append("pictures not found: " + " ".join(report["missingImages"]))
    return found


def main():
    path, pid, table = sys.argv[1], int(sys.argv[2]), read_strings(sys.argv[3])
    expected = [table.get(key, key).strip() for key in sys.argv[4:]]
    values = {v.strip() for v in table.values()}
    until = time.monotonic() + float(os.environ.get("ZK_SCREEN_WAIT", "600"))
    while True:
        report = read_report(path)
        if report:
            found = faults(report, table, values)
            if found:
                for line in found:
                    print("FAIL: " + line)
                print(describe(report))
                return 1
        texts = shown_texts(report) if report else []
        missing = [t for t in expected if t not in texts]
        if texts and not missing:
            break
        if not running(pid):
            print("FAIL: the program ended before its windows showed the texts")
            print(describe(report))
            return 1
        if time.monotonic() > until:
            print("FAIL: never shown: " + (" | ".join(missing) or "any text"))
            print(describe(report))
            return 1
        time.sleep(0.2)
    print("shown, translated: " + " | ".join(expected or texts[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
