#!/usr/bin/env python3
"""Draws the program's icons as PNG files into src/ui/resources/icons.

Run again after changing a drawing; the PNGs are committed so the build needs
no image tools. Plain Python: shapes are sampled 4x4 per pixel for smooth edges.
"""
import math
import pathlib
import struct
import sys
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "ui" / "resources" / "icons"


def png(path, size, shade):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    u = (x + (sx + 0.5) / 4) / size
                    v = (y + (sy + 0.5) / 4) / size
                    r, g, b, a = shade(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / 16
            if a > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rounded(u, v, x0, y0, x1, y1, r):
    cx = min(max(u, x0 + r), x1 - r)
    cy = min(max(v, y0 + r), y1 - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r and x0 <= u <= x1 and y0 <= v <= y1


def calendar(u, v, header):
    if not rounded(u, v, 0.08, 0.12, 0.92, 0.92, 0.1):
        return None
    if v < 0.32:
        return header
    # A grid of days: small darker squares on white.
    gx, gy = (u - 0.16) / 0.17, (v - 0.40) / 0.13
    if 0 <= gx < 4 and 0 <= gy < 4 and (gx % 1) < 0.62 and (gy % 1) < 0.62:
        return (120, 130, 140, 1)
    return (250, 250, 250, 1)


def badge(u, v, colour, mark):
    d = math.hypot(u - 0.72, v - 0.72)
    if d > 0.27:
        return None
    if d > 0.24:
        return (255, 255, 255, 1)
    if mark(u - 0.72, v - 0.72):
        return (255, 255, 255, 1)
    return colour


def exclamation(x, y):
    return (abs(x) < 0.035 and -0.15 < y < 0.05) or math.hypot(x, y - 0.11) < 0.04


def arrows(x, y):
    d = math.hypot(x, y)
    angle = math.atan2(y, x)
    ring = 0.09 < d < 0.15 and not (-0.5 < angle < 0.2 or 2.6 < angle or angle < -2.9)
    head = (0.0 < x < 0.17 and -0.02 < y < 0.08 - x * 0.6) or (-0.17 < x < 0 and -0.08 - x * 0.6 < y < 0.02)
    return ring or head


BLUE = (38, 110, 200, 1)
RED = (205, 45, 40, 1)
GREEN = (40, 150, 80, 1)


def layered(*layers):
    def shade(u, v):
        for layer in layers:
            hit = layer(u, v)
            if hit:
                return hit
        return (0, 0, 0, 0)
    return shade


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    plain = lambda u, v: calendar(u, v, BLUE)
    png(OUT / "in-step.png", 64, layered(plain))
    png(OUT / "syncing.png", 64, layered(lambda u, v: badge(u, v, GREEN, arrows), plain))
    png(OUT / "problem.png", 64, layered(lambda u, v: badge(u, v, RED, exclamation), plain))
    png(OUT / "app.png", 256, layered(plain))
    return 0


if __name__ == "__main__":
    sys.exit(main())
