#!/usr/bin/env python3
"""Runs one test command and ends it at its deadline, showing first where it stood.

usage: test_deadline.py NAME -- COMMAND [ARG...]

CTest runs every test through this script. GLW_TEST_DEADLINE holds the test's CTest TIMEOUT in
seconds (the build sets it); a little before that, a command still running has the stack of
every thread of every process it started printed (gdb), and is then killed with all those
processes, so that a hang says where it hung instead of CTest's bare "Timeout". Without
GLW_TEST_DEADLINE the command just runs. The exit code is the command's, or 124 at the deadline.

A GoogleTest program notes the test it is running in the file GLW_TEST_RUNNING names
(tests/support/test_main.cpp); the deadline's report gives that note before the stacks.

With GLW_TEST_REPORTS set to a folder, a GoogleTest program writes its report there as NAME.xml,
one per CTest entry; a second try of the entry keeps the first one's as NAME.first-try.xml.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def margin_for(timeout):
    """Time kept back for the stack dumps, so that CTest's own kill comes after them."""
    return max(20.0, min(90.0, timeout / 4))


def children_of(pid):
    """Every live process below pid, by walking /proc's parent links."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name sits in parentheses and may hold spaces; the fields follow it.
        fields = stat[stat.rfind(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        for child in parents.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def command_line(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def dump_stacks(pids, budget):
    gdb = shutil.which("gdb")
    end = time.monotonic() + budget
    for pid in pids:
        print(f"\n----- process {pid}: {command_line(pid)}", file=sys.stderr, flush=True)
        left = end - time.monotonic()
        if not gdb or left < 2:
            print("(no time or no gdb left for its stacks)", file=sys.stderr, flush=True)
            continue
        try:
            out = subprocess.run(
                [gdb, "-p", str(pid), "-batch", "-nx", "-q", "-ex", "set pagination off",
                 "-ex", "thread apply all bt"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                timeout=min(left, 45))
            text = "\n".join(line for line in out.stdout.splitlines() if not line.startswith("[New LWP"))
            print(text, file=sys.stderr, flush=True)
        except subprocess.TimeoutExpired:
            print("(gdb took too long)", file=sys.stderr, flush=True)


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    name, command = sys.argv[1], sys.argv[3:]
    reports = os.environ.get("GLW_TEST_REPORTS")
    if reports:
        report = Path(reports) / f"{name}.xml"
        if report.exists():
            report.replace(report.with_name(f"{name}.first-try.xml"))
        os.environ["GTEST_OUTPUT"] = f"xml:{report}"
    note = tempfile.NamedTemporaryFile(prefix=f"{name}.", suffix=".running", delete=False)
    note.close()
    os.environ["GLW_TEST_RUNNING"] = note.name
    try:
        return run(name, command, Path(note.name))
    finally:
        os.unlink(note.name)


def run(name, command, note):
    # A group of its own, so that the end takes every process the test started.
    child = subprocess.Popen(command, start_new_session=True)

    def forward(signum, _frame):
        try:
            os.killpg(child.pid, signum)
        except ProcessLookupError:
            pass
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)

    timeout = float(os.environ.get("GLW_TEST_DEADLINE", "0") or 0)
    if timeout <= 0:
        return child.wait()
    margin = margin_for(timeout)
    try:
        return child.wait(timeout=max(1.0, timeout - margin))
    except subprocess.TimeoutExpired:
        pass
    pids = [child.pid] + children_of(child.pid)
    print(f"\ntest_deadline: {name} still runs after {timeout - margin:.0f} s (its time-out is "
          f"{timeout:.0f} s); every thread of its {len(pids)} processes:", file=sys.stderr, flush=True)
    running = note.read_text(errors="replace").strip()
    if running:
        print(f"test_deadline: {running}", file=sys.stderr, flush=True)
    dump_stacks(pids, margin - 10)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    child.wait()
    print(f"test_deadline: {name} killed at its deadline", file=sys.stderr, flush=True)
    return 124


if __name__ == "__main__":
    sys.exit(main())
