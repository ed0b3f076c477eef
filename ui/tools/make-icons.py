#!/usr/bin/env python3
"""Draws the application icon (two panels on a blue tile) as PNG and ICO.

Run once when the artwork changes; the outputs live in public/.
"""
import struct
import sys
import zlib
from pathlib import Path


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - r - 1)
    cy = min(max(y, y0 + r), y1 - r - 1)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y, n):
    s = n / 128.0
    if not inside_rounded(x, y, 4 * s, 4 * s, 124 * s, 124 * s, 24 * s):
        return (0, 0, 0, 0)
    t = y / n
    base = (int(46 + 20 * t), int(110 - 30 * t), int(191 - 40 * t), 255)
    for x0 in (20, 68):
        if inside_rounded(x, y, x0 * s, 30 * s, (x0 + 40) * s, 100 * s, 6 * s):
            if y < 42 * s:
                return (255, 196, 90, 255)
            if (y - 48 * s) % (12 * s) < 5 * s and x < (x0 + 34) * s and x > (x0 + 6) * s and y > 48 * s:
                return (150, 175, 210, 255)
            return (245, 248, 252, 255)
    return base


def png(n):
    rows = b"".join(b"\0" + bytes(c for x in range(n) for c in pixel(x, y, n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for n, data in images:
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "public")
(out / "app-icon.png").write_bytes(png(128))
(out / "favicon.ico").write_bytes(ico([(32, png(32))]))
