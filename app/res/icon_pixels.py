#!/usr/bin/env python3
"""Writes one size of the icon picture as a C++ initializer list of RGBA bytes, top row first
(the Linux tray icon draws it)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_icon  # noqa: E402


def main():
    size = int(sys.argv[1])
    rows = make_icon.render(size)
    values = [str(c) for row in rows for px in row for c in px]
    with open(sys.argv[2], "w") as f:
        f.write("// Drawn by app/res/make_icon.py at build time.\n")
        for i in range(0, len(values), 32):
            f.write(", ".join(values[i:i + 32]) + ",\n")


if __name__ == "__main__":
    main()
