#!/usr/bin/env python3
"""The road of each frame from the host's capture to the viewer's present, in microseconds.

usage: latency.py HOST_CSV VIEWER_CSV
The two traces (glintway --trace) must come from one machine, so that both share one clock;
they are joined on frame_seq. A trace holds the last 512 frames of its run (about 17 s at
30 fps). Only frames the viewer showed (t_present set) count. Stages, each from the end of
the one before:
  capture    capture_ts_us -> t_acquire       the picture's capture until the host took it
  copy       t_acquire -> t_copy_done          image copy, pointer shape, release
  wait+prep  t_copy_done -> t_encode_submit    pacing slot, send buffer, bitrate, prep pass
  encode     t_encode_submit -> t_encode_done
  hand-off   t_encode_done -> t_send_first     fragmenting, sender queue, sender wake-up
  network    t_send_first -> t_recv_last       sealing, sending, the wire, reassembly
  queue      t_recv_last -> t_decode_submit    decode ring, decoder wake-up
  decode     t_decode_submit -> t_decode_done
  copy-out   t_decode_done -> t_interop_done   the picture into a plane slot
  show       t_interop_done -> t_present       render wake-up, upload, draw, overlay, swap
  total      capture_ts_us -> t_present
  rest       total - encode - decode           everything but the two codecs
  rest-show  rest - show                       nor the presenter (its draw and swap are in
                                               show, which presenter_bench measures apart)
A frame whose stamps run backwards (traces of two runs, or of two machines) is left out and
counted; when every frame is, the traces do not belong together and the script fails.
"""
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trace_stats import percentile  # noqa: E402  (one percentile rule for both scripts)

STAGES = [
    ("capture", "capture_ts_us", "t_acquire"),
    ("copy", "t_acquire", "t_copy_done"),
    ("wait+prep", "t_copy_done", "t_encode_submit"),
    ("encode", "t_encode_submit", "t_encode_done"),
    ("hand-off", "t_encode_done", "t_send_first"),
    ("network", "t_send_first", "t_recv_last"),
    ("queue", "t_recv_last", "t_decode_submit"),
    ("decode", "t_decode_submit", "t_decode_done"),
    ("copy-out", "t_decode_done", "t_interop_done"),
    ("show", "t_interop_done", "t_present"),
]
HOST_COLUMNS = ["t_acquire", "t_copy_done", "t_encode_submit", "t_encode_done", "t_send_first"]
VIEWER_COLUMNS = ["capture_ts_us", "t_recv_last", "t_decode_submit", "t_decode_done", "t_interop_done",
                  "t_present"]


class TraceError(Exception):
    pass


def read_trace(path, needed):
    """frame_seq -> {column: int} for every row of the CSV; the needed columns must exist."""
    try:
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            missing = [c for c in ["frame_seq"] + needed if c not in (reader.fieldnames or [])]
            if missing:
                raise TraceError(f"{path}: no column {', '.join(missing)}")
            return {int(r["frame_seq"]): {k: int(v) for k, v in r.items()} for r in reader}
    except OSError as e:
        raise TraceError(f"{path}: {e.strerror}") from e
    except ValueError as e:
        raise TraceError(f"{path}: {e}") from e


def join(host, viewer):
    """The frames in both traces that the viewer showed, each as one row of both sides' columns,
    in frame order, and how many of them ran backwards (left out)."""
    rows, backwards = [], 0
    for seq in sorted(host.keys() & viewer.keys()):
        row = {**host[seq], **viewer[seq]}
        if any(row[c] == 0 for c in HOST_COLUMNS + VIEWER_COLUMNS):
            continue  # not sent, not decoded or not shown
        if any(row[end] < row[start] for _, start, end in STAGES):
            backwards += 1
            continue
        rows.append(row)
    return rows, backwards


def stage_times(rows):
    """(name, durations) for every stage, the total and the rest without the codecs."""
    table = [(name, [r[end] - r[start] for r in rows]) for name, start, end in STAGES]
    total = [r["t_present"] - r["capture_ts_us"] for r in rows]
    codecs = [(r["t_encode_done"] - r["t_encode_submit"]) + (r["t_decode_done"] - r["t_decode_submit"])
              for r in rows]
    table.append(("total", total))
    rest = [t - c for t, c in zip(total, codecs)]
    table.append(("rest", rest))
    table.append(("rest-show", [r - (row["t_present"] - row["t_interop_done"]) for r, row in zip(rest, rows)]))
    return table


def report(host, viewer):
    rows, backwards = join(host, viewer)
    if not rows:
        if backwards:
            raise TraceError(f"all {backwards} joined frames run backwards: the traces do not share a clock or a run")
        raise TraceError("no frame was sent by the host and shown by the viewer in both traces")
    lines = [f"frames: host {len(host)}, viewer {len(viewer)}, shown and joined {len(rows)}"
             + (f", {backwards} running backwards left out" if backwards else ""),
             f"{'stage':<10} {'p50 us':>8} {'p95 us':>8}"]
    for name, d in stage_times(rows):
        lines.append(f"{name:<10} {percentile(d, 50):>8} {percentile(d, 95):>8}")
    return lines


def main(argv):
    if len(argv) != 3:
        print("usage: latency.py HOST_CSV VIEWER_CSV", file=sys.stderr)
        return 2
    try:
        lines = report(read_trace(argv[1], HOST_COLUMNS), read_trace(argv[2], VIEWER_COLUMNS))
    except TraceError as e:
        print(f"latency: {e}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
