#!/usr/bin/env python3
"""Draws the program's icons (a rounded teal square with two stacked sheets) as PNG and ICO."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def pixel(x, y, size):
    # Coordinates in a 0..1 square, sampled at the pixel centre.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.2
    dx = max(0.06 + r - u, 0, u - (0.94 - r))
    dy = max(0.06 + r - v, 0, v - (0.94 - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    colour = (18, 132, 128, 255)
    # Back sheet, then front sheet: the clipboard copy that travels.
    if 0.36 <= u <= 0.74 and 0.22 <= v <= 0.62:
        colour = (160, 226, 220, 255)
    if 0.26 <= u <= 0.64 and 0.38 <= v <= 0.78:
        colour = (250, 252, 252, 255)
        if 0.32 <= u <= 0.58 and any(abs(v - t) < 0.018 for t in (0.48, 0.56, 0.64)):
            colour = (18, 132, 128, 255)
    return colour


def png(size):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    files = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "icon.png": 512}
    made = {}
    for name, size in files.items():
        made[size] = png(size)
        (HERE / name).write_bytes(made[size])
    (HERE / "icon.ico").write_bytes(ico([(32, made[32]), (256, made[256])]))


if __name__ == "__main__":
    main()
