#!/usr/bin/env python3
"""scripts/latency.py on tiny made-up host and viewer traces: the join on frame_seq, which frames
count, the percentiles per stage, the rest without the codecs, and traces that do not belong
together."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/latency.py"

HOST_HEADER = "frame_seq,t_acquire,t_copy_done,t_prep_done,t_encode_submit,t_encode_done,t_send_first,t_send_last,bytes,is_idr"
VIEWER_HEADER = ("frame_seq,capture_ts_us,host_us,t_recv_first,t_recv_last,t_decode_submit,t_decode_done,"
                 "t_interop_done,t_present,lost")


def host_row(seq, base, encode=3000, sent=True):
    # acquire +100, copy +200, prep +300, submit at once, encode, hand-off +50, send +40
    t = [base + 100, base + 300, base + 600, base + 600, base + 600 + encode]
    t += [t[-1] + 50, t[-1] + 90] if sent else [0, 0]
    return ",".join(str(v) for v in [seq] + t + [5000, 0])


def viewer_row(seq, base, encode=3000, decode=2000, shown=True):
    send_first = base + 600 + encode + 50
    recv_last = send_first + 200
    submit = recv_last + 30
    done = submit + decode
    interop = done + 70
    present = interop + 1000 if shown else 0
    values = [base, 9, send_first + 20, recv_last, submit, done, interop, present, 0]
    return ",".join(str(v) for v in [seq] + values)


class Latency(unittest.TestCase):
    def run_latency(self, host_lines, viewer_lines, host_header=HOST_HEADER):
        with tempfile.TemporaryDirectory() as work:
            host, viewer = Path(work, "host.csv"), Path(work, "viewer.csv")
            host.write_text("\n".join([host_header] + host_lines) + "\n")
            viewer.write_text("\n".join([VIEWER_HEADER] + viewer_lines) + "\n")
            done = subprocess.run([sys.executable, SCRIPT, str(host), str(viewer)], capture_output=True, text=True)
            return done.returncode, done.stdout.splitlines(), done.stderr

    @staticmethod
    def table(lines):
        return {parts[0]: (int(parts[1]), int(parts[2])) for parts in (l.split() for l in lines[2:])}

    def test_frames_join_on_their_number_and_only_sent_and_shown_frames_count(self):
        host = [host_row(1, 10_000), host_row(2, 50_000), host_row(3, 90_000, sent=False), host_row(4, 130_000)]
        viewer = [viewer_row(2, 50_000), viewer_row(3, 90_000), viewer_row(4, 130_000, shown=False),
                  viewer_row(5, 170_000)]
        code, lines, _ = self.run_latency(host, viewer)
        self.assertEqual(code, 0)
        self.assertEqual(lines[0], "frames: host 4, viewer 4, shown and joined 1")
        stages = self.table(lines)
        expected = {"capture": 100, "copy": 200, "wait+prep": 300, "encode": 3000, "hand-off": 50, "network": 200,
                    "queue": 30, "decode": 2000, "copy-out": 70, "show": 1000}
        for name, us in expected.items():
            self.assertEqual(stages[name], (us, us), name)
        self.assertEqual(stages["total"], (sum(expected.values()),) * 2)
        self.assertEqual(stages["rest"], (sum(expected.values()) - 5000,) * 2)
        self.assertEqual(stages["rest-show"], (sum(expected.values()) - 6000,) * 2)

    def test_percentiles_per_stage_and_the_rest_per_frame(self):
        # Encode 1..20 ms and decode 20..1 ms: the sum is the same for every frame, so the rest
        # is constant although neither codec's percentile is.
        host = [host_row(s, s * 100_000, encode=s * 1000) for s in range(1, 21)]
        viewer = [viewer_row(s, s * 100_000, encode=s * 1000, decode=(21 - s) * 1000) for s in range(1, 21)]
        code, lines, _ = self.run_latency(host, viewer)
        self.assertEqual(code, 0)
        stages = self.table(lines)
        self.assertEqual(stages["encode"], (11000, 19000))  # nearest rank of 20 values
        self.assertEqual(stages["decode"], (11000, 19000))
        self.assertEqual(stages["rest"], (1950, 1950))

    def test_traces_that_do_not_belong_together(self):
        cases = [
            # a frame whose viewer stamps lie before the host's is left out and counted
            ([host_row(1, 10_000), host_row(2, 50_000)], [viewer_row(1, 10_000), viewer_row(2, 20_000)], HOST_HEADER,
             0, "frames: host 2, viewer 2, shown and joined 1, 1 running backwards left out"),
            ([host_row(1, 50_000)], [viewer_row(1, 20_000)], HOST_HEADER,
             1, "latency: all 1 joined frames run backwards: the traces do not share a clock or a run"),
            ([host_row(1, 10_000)], [viewer_row(2, 10_000)], HOST_HEADER,
             1, "latency: no frame was sent by the host and shown by the viewer in both traces"),
            # two viewer traces given instead of host and viewer
            ([viewer_row(1, 10_000)], [viewer_row(1, 10_000)], VIEWER_HEADER,
             1, "no column t_acquire, t_copy_done, t_encode_submit, t_encode_done, t_send_first"),
        ]
        for host, viewer, header, code, text in cases:
            with self.subTest(text):
                got_code, lines, err = self.run_latency(host, viewer, host_header=header)
                self.assertEqual(got_code, code)
                self.assertIn(text, (lines[0] if code == 0 else err.strip()))

    def test_a_missing_file_is_named(self):
        done = subprocess.run([sys.executable, SCRIPT, "/nonexistent/host.csv", "/nonexistent/viewer.csv"],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr.strip()),
                         (1, "latency: /nonexistent/host.csv: No such file or directory"))


if __name__ == "__main__":
    unittest.main()
