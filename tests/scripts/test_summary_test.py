#!/usr/bin/env python3
"""scripts/test_summary.py on made-up GoogleTest reports: the counts, the skips it accepts and
the ones that fail the test command, and CTest failures that left no report."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/test_summary.py"

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
  <testsuite name="Demo">
    <testcase name="Passes" status="run" result="completed" classname="Demo" />
    <testcase name="Fails" status="run" result="completed" classname="Demo"><failure message="x" /></testcase>
    <testcase name="NeedsXvfb" status="run" result="skipped" classname="Demo"><skipped message="no display" /></testcase>
    <testcase name="Disabled" status="notrun" result="suppressed" classname="Demo" />
  </testsuite>
</testsuites>
"""


class Summary(unittest.TestCase):
    def run_summary(self, expected_skips, ctest_failed, report=REPORT, run="linux", first_try=None, second_tries=None):
        with tempfile.TemporaryDirectory() as work:
            reports = Path(work, "reports", run)
            reports.mkdir(parents=True)
            (reports / "demo_tests.xml").write_text(report)
            if first_try is not None:
                (reports / "demo_tests.first-try.xml").write_text(first_try)
            if second_tries is not None:
                (reports.parent / "second-tries.txt").write_text(second_tries)
            skips = Path(work, "skips.txt")
            skips.write_text(expected_skips)
            done = subprocess.run([sys.executable, SCRIPT, str(reports.parent), str(skips), str(ctest_failed)],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout.splitlines()

    def test_an_unexpected_skip_fails_and_is_counted(self):
        code, lines = self.run_summary("# none\n", 1)
        self.assertEqual(code, 1)
        self.assertIn("skipped (NOT EXPECTED) [linux] Demo.NeedsXvfb: no display", lines)
        self.assertEqual(lines[-1], "tests: 1 passed, 1 failed, 1 skipped")

    def test_a_listed_skip_is_accepted_for_its_run_only(self):
        self.assertEqual(self.run_summary("linux Demo.Needs*  # no X here\n", 1)[0], 0)
        self.assertEqual(self.run_summary("* Demo.NeedsXvfb\n", 1)[0], 0)
        self.assertEqual(self.run_summary("windows Demo.NeedsXvfb\n", 1)[0], 1)

    def test_a_ctest_failure_without_a_failing_case_counts_once(self):
        passing = REPORT.replace('<failure message="x" />', "")
        code, lines = self.run_summary("* Demo.NeedsXvfb\n", 2, report=passing)
        self.assertEqual((code, lines[-1]), (0, "tests: 2 passed, 2 failed, 1 skipped"))

    def test_a_second_try_counts_once_and_is_named(self):
        passing = REPORT.replace('<failure message="x" />', "")
        code, lines = self.run_summary("* Demo.NeedsXvfb\n", 0, report=passing, first_try=REPORT,
                                       second_tries="second try [linux]: demo_tests viewer_volume \n")
        self.assertEqual(code, 0)
        self.assertIn("needed a second try [linux]: demo_tests viewer_volume ", lines)
        self.assertEqual(lines[-1], "tests: 2 passed, 0 failed, 1 skipped")


if __name__ == "__main__":
    unittest.main()
