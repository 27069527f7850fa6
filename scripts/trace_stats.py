#!/usr/bin/env python3
"""Per-stage times of a host trace (glintway --trace host.csv), in microseconds.

usage: trace_stats.py HOST_CSV
Only frames that reached a viewer (t_send_first set) are counted. Stages:
  copy      t_acquire -> t_copy_done      image copy, pointer shape, release
  wait+prep t_copy_done -> t_prep_done    pacing slot, send buffer, bitrate, prep pass
  encode    t_encode_submit -> t_encode_done
  hand-off  t_encode_done -> t_send_first fragmenting, sender queue, sender wake-up
  send      t_send_first -> t_send_last   sealing and sending every datagram
  total     t_acquire -> t_send_last
"""
import csv
import sys

STAGES = [
    ("copy", "t_acquire", "t_copy_done"),
    ("wait+prep", "t_copy_done", "t_prep_done"),
    ("encode", "t_encode_submit", "t_encode_done"),
    ("hand-off", "t_encode_done", "t_send_first"),
    ("send", "t_send_first", "t_send_last"),
    ("total", "t_acquire", "t_send_last"),
]


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0
    k = min(len(values) - 1, max(0, int(round(p / 100.0 * (len(values) - 1)))))
    return values[k]


def main():
    with open(sys.argv[1], newline="") as f:
        rows = [r for r in csv.DictReader(f) if int(r["t_send_first"]) != 0]
    print(f"{len(rows)} frames sent, {sum(int(r['is_idr']) for r in rows)} IDR, "
          f"median {percentile([int(r['bytes']) for r in rows], 50)} bytes")
    print(f"{'stage':<10} {'p50 us':>8} {'p95 us':>8}")
    for name, start, end in STAGES:
        d = [int(r[end]) - int(r[start]) for r in rows]
        print(f"{name:<10} {percentile(d, 50):>8} {percentile(d, 95):>8}")


if __name__ == "__main__":
    main()
