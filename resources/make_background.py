#!/usr/bin/env python3
"""Writes background.png, the editor's background picture.

A 707 x 196 8-bit RGB PNG: a warm dark-grey vertical gradient, one colour per
row with +-1 level of dither so the steps do not band. Only the standard
library is used, and the noise is seeded, so the file comes out the same on
every run. Usage: make_background.py [output path]
"""

import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 707, 196
TOP = (77, 75, 73)      # row 0
BOTTOM = (56, 55, 54)   # the last rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def shape(t):
    # Half linear, half smoothstep: eases in at the top and out at the bottom,
    # steepest in the middle.
    return 0.5 * t + 0.5 * t * t * (3.0 - 2.0 * t)


def pixels():
    rng = random.Random(1300)
    rows = bytearray()
    for y in range(HEIGHT):
        s = shape(min(1.0, y / (HEIGHT - 3)))
        row = [top + (bottom - top) * s for top, bottom in zip(TOP, BOTTOM)]
        rows.append(0)  # filter type: none
        for x in range(WIDTH):
            # The top-left pixel stays exact; every other pixel gets dithered.
            noise = 0.0 if (x == 0 and y == 0) else rng.uniform(-0.5, 0.5)
            for level in row:
                rows.append(max(0, min(255, int(round(level + noise)))))
    return bytes(rows)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "background.png"
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"pHYs", struct.pack(">IIB", 23622, 23622, 1))  # 600 dpi
    png += chunk(b"gAMA", struct.pack(">I", 45455))
    png += chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    png += chunk(b"IDAT", zlib.compress(pixels(), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
