#!/usr/bin/env python3
"""scripts/wine-run.sh leaves nothing running: the prefix's wineserver, kept for quick starts,
and Wine's helper processes with it end by themselves soon after the last program. Otherwise
every prefix a test run used keeps a server and its helpers (one of them busy) until the machine
stops."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/wine-run.sh"
# The server may stay 30 s after the last program; this is how long it may take at most.
SERVER_GONE_WITHIN = 150


class WineRun(unittest.TestCase):
    def test_the_prefix_server_ends_by_itself_after_the_last_program(self):
        with tempfile.TemporaryDirectory() as work:
            prefix = os.path.join(work, "prefix")
            env = dict(os.environ, GLW_WINEPREFIX=prefix, WINEPREFIX=prefix)
            done = subprocess.run([SCRIPT, "cmd", "/c", "exit", "3"], env=env, capture_output=True, text=True,
                                  timeout=300)
            self.assertEqual(done.returncode, 3, done.stderr)
            try:
                # "wineserver -w" returns when the prefix's server has ended.
                subprocess.run(["wineserver", "-w"], env=env, timeout=SERVER_GONE_WITHIN, check=False)
                ended = True
            except subprocess.TimeoutExpired:
                ended = False
            finally:
                subprocess.run(["wineserver", "-k"], env=env, capture_output=True, check=False)
                subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60, check=False)
            self.assertTrue(ended, f"the prefix's wineserver still ran {SERVER_GONE_WITHIN} s after its last program")


if __name__ == "__main__":
    unittest.main()
