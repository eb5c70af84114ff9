#!/usr/bin/env python3
"""Writes icon.png, the built-in window icon: a 32 x 32 RGBA tally mark on a dark tile."""
import struct
import zlib

SIZE = 32


def pixel(x, y):
    inside = 2 <= x < SIZE - 2 and 2 <= y < SIZE - 2
    if not inside:
        return (0, 0, 0, 0)
    # Four upright strokes crossed by one diagonal: a tally of five.
    for left in (8, 13, 18, 23):
        if left <= x < left + 2 and 7 <= y < 25:
            return (126, 166, 216, 255)
    if abs((x - 5) - (y - 5) * 22 // 14) <= 1 and 7 <= y < 25:
        return (145, 184, 150, 255)
    return (34, 35, 39, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9))
       + chunk(b"IEND", b""))
with open(__file__.rsplit("/", 1)[0] + "/icon.png", "wb") as out:
    out.write(png)
