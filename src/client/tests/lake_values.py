#!/usr/bin/env python3
"""Recomputes the lake scene's logged values from its capture, on its own: the PNG decoded here,
the bottom-edge seam (the largest of the last 64 row steps against the median of the steps above
them), the darkest water line in the middle window and the foam share of the still-lake rectangle.
Exits 1 when a logged line differs from the recomputation.
Usage: lake_values.py OUT_DIR (holding lake.png and run.log)."""
import math
import re
import struct
import sys

from colours_values import f32, read_png

W_R, W_G, W_B = f32(0.2126), f32(0.7152), f32(0.0722)


def lumas(width, height, px):
    return [[(W_R * px[(y * width + x) * 4] + W_G * px[(y * width + x) * 4 + 1] + W_B * px[(y * width + x) * 4 + 2]) / 255.0
             for x in range(width)] for y in range(height)]


def seam(width, height, rows):
    steps = [sum(abs(a - b) for a, b in zip(rows[j], rows[j + 1])) / width for j in range(height - 1)]
    n = height - 65
    above = sorted(steps[:n])
    return max(steps[n:]), above[n // 2]


def water_line(width, height, rows):
    x0, x1 = int(0.3 * width), int(0.7 * width)
    y0, y1 = int(0.4167 * height), int(0.8 * height)
    profile = [sum(rows[y][x0:x1]) / (x1 - x0) for y in range(y0, y1)]
    best, at = None, 0
    for c in range(3, len(profile) - 3):
        dip = min(profile[c - 3], profile[c + 3]) - profile[c]
        if best is None or dip >= best:
            best, at = dip, c
    return best, y0 + at


def foam(width, height, px, rows):
    # The still-lake rectangle of the lake scene, corners scaled in single precision and truncated.
    xa, xb = int(f32(f32(0.3) * width)), int(f32(f32(0.7) * width))
    ya, yb = int(f32(f32(0.45) * height)), int(f32(f32(0.8) * height))
    count = 0
    for y in range(ya, yb):
        for x in range(xa, xb):
            i = (y * width + x) * 4
            hi, lo = max(px[i:i + 3]), min(px[i:i + 3])
            if rows[y][x] >= 0.75 and (hi == 0 or (hi - lo) / hi <= 0.15):
                count += 1
    return count / max((xb - xa) * (yb - ya), 1), (xa, ya, xb, yb)


def main():
    out = sys.argv[1]
    width, height, px = read_png(f"{out}/lake.png")
    log = open(f"{out}/run.log").read()
    rows = lumas(width, height, px)
    faults = []

    b, m = seam(width, height, rows)
    got = re.search(r"edge_seam: bottom 64 rows max step ([0-9.]+)/255, median above ([0-9.]+)/255, ratio ([0-9.]+) \(max 25\)", log)
    want = (f"{b * 255:.3f}", f"{m * 255:.3f}", f"{b / max(m, 2.2250738585072014e-308):.2f}")
    if not got or got.groups() != want:
        faults.append(f"seam: logged {got.groups() if got else None}, recomputed {want}")
    if not b <= 25 * m:
        faults.append(f"seam: recomputed step {b * 255:.3f}/255 exceeds 25 x {m * 255:.3f}/255")

    dip, row = water_line(width, height, rows)
    got = re.search(r"water_line: darkest row line ([0-9.-]+)/255 at row ([0-9]+) \(max 3\.3/255\)", log)
    want = (f"{dip * 255:.3f}", str(row))
    if not got or got.groups() != want:
        faults.append(f"water line: logged {got.groups() if got else None}, recomputed {want}")

    share, (xa, ya, xb, yb) = foam(width, height, px, rows)
    got = re.search(r"scene lake: foam still-lake ([0-9.]+) \(max 0\.005\) in \[(\d+), (\d+)\]\.\.\[(\d+), (\d+)\]", log)
    want = (f"{share:.4f}", str(xa), str(ya), str(xb), str(yb))
    if not got or got.groups() != want:
        faults.append(f"foam: logged {got.groups() if got else None}, recomputed {want}")

    for fault in faults:
        print(f"lake_values: {fault}")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
