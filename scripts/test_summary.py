#!/usr/bin/env python3
"""Counts the GoogleTest results that the test runs left as XML reports and checks the skips.

usage: test_summary.py REPORTS EXPECTED_SKIPS CTEST_FAILED

REPORTS holds one folder per run (linux, tsan, windows) of GoogleTest XML reports.
EXPECTED_SKIPS lists the skips this machine may show, one "<run> <Suite.Test pattern>" a line
("*" for any run, "#" starts a comment); every other skip is a failure of the test command.
CTEST_FAILED is how many CTest entries failed: one that left no failing case in a report
(a crash, a time-out, a fixture script) counts as one failed test.
A report named NAME.first-try.xml is an entry's failed first try: the entry's count is its
second try's, and REPORTS/second-tries.txt (written by scripts/test.sh) names every entry that
needed one.
Prints the skips and the second tries, then "tests: N passed, N failed, N skipped"; exits 1 on
an unexpected skip.
"""
import fnmatch
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def read_allowed(path):
    allowed = []
    for line in Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        run, pattern = line.split(None, 1)
        allowed.append((run, pattern.strip()))
    return allowed


def main():
    reports, expected, ctest_failed = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    allowed = read_allowed(expected)
    passed = failed = skipped = 0
    reports_with_failures = 0
    unexpected = []
    for report in sorted(reports.glob("*/*.xml")):
        if report.name.endswith(".first-try.xml"):
            continue
        run = report.parent.name
        try:
            root = ET.parse(report).getroot()
        except ET.ParseError as error:
            print(f"{report}: unreadable report: {error}")
            failed += 1
            continue
        any_failed = False
        for case in root.iter("testcase"):
            if case.get("status") == "notrun":
                continue
            name = f"{case.get('classname')}.{case.get('name')}"
            if case.find("failure") is not None:
                failed += 1
                any_failed = True
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                skipped += 1
                why = case.find("skipped")
                reason = (why.get("message", "") if why is not None else "").splitlines()
                reason = reason[-1] if reason else ""
                ok = any((r == "*" or r == run) and fnmatch.fnmatchcase(name, p) for r, p in allowed)
                print(f"skipped ({'expected' if ok else 'NOT EXPECTED'}) [{run}] {name}: {reason}")
                if not ok:
                    unexpected.append(f"[{run}] {name}")
            else:
                passed += 1
        reports_with_failures += any_failed
    failed += max(0, ctest_failed - reports_with_failures)
    second_tries = reports / "second-tries.txt"
    if second_tries.exists():
        for line in second_tries.read_text().splitlines():
            print(f"needed a {line}")
    if unexpected:
        print(f"{len(unexpected)} unexpected skips: this machine should run them (see {expected})")
    print(f"tests: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
