#!/usr/bin/env python3
"""scripts/test_deadline.py: a command that ends keeps its exit code; one still running at its
deadline is killed with 124, after a report that names the test its note says was running."""
import os
import subprocess
import sys
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/test_deadline.py"

# The shortest deadline the script takes: it keeps 20 s back for the stack dumps, so the command
# gets 1 s before its report.
DEADLINE = "21"


def run(shell_command):
    env = dict(os.environ, GLW_TEST_DEADLINE=DEADLINE)
    env.pop("GLW_TEST_RUNNING", None)
    done = subprocess.run([sys.executable, SCRIPT, "demo", "--", "bash", "-c", shell_command],
                          capture_output=True, text=True, env=env, timeout=120)
    return done.returncode, done.stderr


class Deadline(unittest.TestCase):
    def test_a_command_that_ends_keeps_its_exit_code_and_leaves_no_report(self):
        code, err = run('echo "running Demo.Quick" > "$GLW_TEST_RUNNING"; exit 3')
        self.assertEqual(code, 3)
        self.assertNotIn("test_deadline", err)

    def test_a_hang_is_killed_and_named_by_its_note(self):
        cases = [
            ("a note of the running test", 'echo "running Demo.Hangs (repetition 2)" > "$GLW_TEST_RUNNING"',
             "test_deadline: running Demo.Hangs (repetition 2)\n"),
            ("a note between tests", 'echo "between tests; the last to end was Demo.Ends" > "$GLW_TEST_RUNNING"',
             "test_deadline: between tests; the last to end was Demo.Ends\n"),
        ]
        for name, write_note, line in cases:
            with self.subTest(name):
                # The command waits on a pipe nobody writes to: it runs until it is killed.
                code, err = run(f'{write_note}; read -r never < <(tail -f /dev/null)')
                self.assertEqual(code, 124, err)
                self.assertIn("test_deadline: demo still runs after 1 s", err)
                self.assertIn(line, err)
                self.assertIn("test_deadline: demo killed at its deadline", err)

    def test_a_hang_without_a_note_is_still_killed(self):
        code, err = run('read -r never < <(tail -f /dev/null)')
        self.assertEqual(code, 124, err)
        self.assertNotIn("test_deadline: running", err)
        self.assertIn("test_deadline: demo killed at its deadline", err)


if __name__ == "__main__":
    unittest.main()
