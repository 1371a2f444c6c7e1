#!/usr/bin/env python3
"""The skip check of scripts/test.sh on reports made for it, with the real
list of allowed causes: each allowed cause passes, and a reason that only
starts or ends like one, or names another cause, fails the stage.

    check_skips_test.py        (run by CTest)"""
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_skips.py")
ALLOWED = os.path.join(HERE, "allowed_skips.txt")


def skipped_case(name, reason):
    """A test case as CTest reports a GoogleTest skip."""
    out = (f"Note: Google Test filter = {name}\n[==========] Running 1 test from 1 test suite.\n"
           f"[ RUN      ] {name}\n/src/tests/x_test.cpp:12: Skipped\n{reason}\n\n"
           f"[  SKIPPED ] {name} (0 ms)\n")
    return (f'\t<testcase name="{name}" classname="{name}" time="0.01" status="notrun">\n'
            f'\t\t<skipped message="Skipped"/>\n\t\t<system-out>{escape(out)}</system-out>\n\t</testcase>\n')


def passed_case(name):
    return (f'\t<testcase name="{name}" classname="{name}" time="0.01" status="run">\n'
            f'\t\t<system-out>[ RUN      ] {name}\n[       OK ] {name} (0 ms)\n</system-out>\n\t</testcase>\n')


def check(cases):
    """Runs the check on a report of the given cases; its exit status and output."""
    report = '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="t" tests="%d">\n%s</testsuite>\n' % (
        len(cases), "".join(cases))
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False, encoding="utf-8") as f:
        f.write(report)
    try:
        r = subprocess.run([sys.executable, CHECK, f.name, ALLOWED], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr
    finally:
        os.unlink(f.name)


class SkipCheck(unittest.TestCase):
    def test_every_allowed_cause_passes(self):
        reasons = [
            "needs root", "acting as another user needs root", "attaching a loop device needs root",
            "no free loop device: losetup: cannot find an unused loop device",
            "no free loop device: losetup: cannot find an unused loop device: No such device",
            "no free loop device: losetup: /tmp/zk/disk.img: failed to set up loop device: Permission denied",
            "no free loop device: losetup: /tmp/zk/disk.img: failed to set up loop device: Operation not permitted",
            "no FUSE device (/dev/fuse) here",
            "no mount namespace of our own here", "no IPv6 loopback on this machine",
            "an Avahi daemon runs on this machine", "reading another process's memory is not permitted here",
            "runs only as a child of the start-up tests", "crash helpers are not built for ThreadSanitizer",
        ]
        for reason in reasons:
            with self.subTest(reason=reason):
                rc, out = check([passed_case("A.Ran"), skipped_case("A.Skipped", reason)])
                self.assertEqual(rc, 0, out)
                self.assertIn("2 tests reported, 1 skipped", out)

    def test_a_near_miss_fails_the_stage(self):
        reasons = [
            # a tool the tests need, missing, behind a cause that is allowed
            "needs root and FUSE for ntfs-3g",
            "needs root and setpriv to run as nobody",
            # a folder the test could make itself
            '"/root/zemvok/build" is closed to other users',
            # an allowed cause with more said after it, or before it
            "needs root, and the service did not start",
            "the service did not start: needs root",
            "no free loop device: ",
            "no free loop device: cannot exec losetup",
            # losetup refusing what the test handed it
            "no free loop device: losetup: /tmp/zk/wrong.img: failed to set up loop device: No such file or directory",
            "no free loop device: losetup: /tmp/zk/disk.img: failed to set up loop device: Invalid argument",
            "no free loop device: losetup: unrecognized option '--bogus'",
            # an allowed cause, then more lines of reason
            "needs root\nand FUSE for ntfs-3g",
            "no FUSE device (/dev/fuse) here\n\nand the service did not start",
            "no mount namespace of our own here; mount failed",
            # a product failure and no reason at all
            "the scan service did not answer",
            "",
        ]
        for reason in reasons:
            with self.subTest(reason=reason):
                rc, out = check([passed_case("A.Ran"), skipped_case("A.Skipped", reason)])
                self.assertEqual(rc, 1, out)
                self.assertIn("!! skipped A.Skipped", out)

    def test_a_reason_is_read_to_its_end_and_a_trailing_newline_is_not_part_of_it(self):
        # losetup's message ends in a newline, which the skip prints as is.
        rc, out = check([skipped_case("A.Loop", "no free loop device: losetup: cannot find an unused loop device\n")])
        self.assertEqual(rc, 0, out)
        rc, out = check([skipped_case("A.Root", "needs root\nand FUSE for ntfs-3g")])
        self.assertEqual(rc, 1, out)
        self.assertIn("!! skipped A.Root: needs root\nand FUSE for ntfs-3g", out)

    def test_one_refused_skip_fails_a_report_of_allowed_ones(self):
        rc, out = check([skipped_case("A.Root", "needs root"), skipped_case("A.Fuse", "needs root and FUSE for ntfs-3g")])
        self.assertEqual(rc, 1, out)
        self.assertIn("1 skip(s) with a cause that CI must not have", out)
        self.assertIn("   skipped A.Root: needs root", out)

    def test_every_allowed_line_is_a_regular_expression_of_one_line(self):
        with open(ALLOWED, encoding="utf-8") as f:
            lines = [l.rstrip("\n") for l in f if l.strip() and not l.lstrip().startswith("#")]
        self.assertGreater(len(lines), 10)
        for line in lines:
            with self.subTest(line=line):
                self.assertEqual(line, line.strip())
                self.assertFalse(line.startswith("^") or line.endswith("$"), "every line is matched whole")


if __name__ == "__main__":
    unittest.main()
