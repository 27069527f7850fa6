#!/usr/bin/env python3
"""Draws glintway's icon (a monitor with a glint on a blue-green tile) and writes it as a
Windows .ico with seven 32-bit images: 16, 20, 24, 32, 48, 64 and 256 pixels square.
Standard library only, so the build needs nothing beyond python3."""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 48, 64, 256]

TOP_LEFT = (0x1B, 0x8F, 0xD6)
BOTTOM_RIGHT = (0x11, 0xA5, 0x9A)
SCREEN = (0x0B, 0x2A, 0x3F)
WHITE = (0xFF, 0xFF, 0xFF)
GLINT = (0xFF, 0xD5, 0x4A)


def in_round_box(x, y, cx, cy, hw, hh, r):
    dx = max(abs(x - cx) - (hw - r), 0.0)
    dy = max(abs(y - cy) - (hh - r), 0.0)
    return dx * dx + dy * dy <= r * r


def in_star(x, y, cx, cy, radius):
    dx, dy = abs(x - cx), abs(y - cy)
    return dx ** 0.5 + dy ** 0.5 <= radius ** 0.5


def sample(x, y):
    """Colour and alpha (0 or 1) of the picture at (x, y) in the unit square."""
    if not in_round_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.2):
        return (0, 0, 0), 0.0
    t = (x + y) / 2
    colour = tuple(a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT))
    if in_round_box(x, y, 0.5, 0.47, 0.33, 0.24, 0.06):
        colour = WHITE
        if in_round_box(x, y, 0.5, 0.47, 0.26, 0.17, 0.03):
            colour = SCREEN
    if in_round_box(x, y, 0.5, 0.77, 0.05, 0.06, 0.0) or in_round_box(x, y, 0.5, 0.82, 0.16, 0.035, 0.03):
        colour = WHITE
    if in_star(x, y, 0.62, 0.42, 0.15):
        colour = GLINT
    return colour, 1.0


def render(size):
    """Rows of (r, g, b, a), top row first, averaged over a grid of samples per pixel."""
    grid = 3 if size >= 128 else 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(grid):
                for sx in range(grid):
                    colour, alpha = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size)
                    for i in range(3):
                        acc[i] += colour[i] * alpha
                    acc[3] += alpha
            n = grid * grid
            a = acc[3] / n
            if a > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], round(a * 255)))
        rows.append(row)
    return rows


def bmp_image(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_image(size, rows):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_image(size, rows) if size >= 256 else bmp_image(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
