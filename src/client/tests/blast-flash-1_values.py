#!/usr/bin/env python3
"""Recomputes the blast flash's lift from the two captures on its own: the ground tops at y 65
that every second pixel's ray meets 4 to 10 m from the blast's axis, and the mean luma there in
blast-flash-0.png less that in blast-flash-1.png, on the 0..255 scale. The check walks its rays
through the blocks in single precision and this meets the plane in double, so a pixel on the
ring's edge may fall either way: the two must agree within 0.05/255.
Usage: blast-flash-1_values.py OUT_DIR (holding both captures and run.log)."""
import math
import sys

sys.dont_write_bytecode = True
from blast_view import EYE, agrees, basis, load, luma, ray  # noqa: E402


def main():
    out_dir = sys.argv[1]
    width, height, early = load(out_dir, "blast-flash-0")
    w1, h1, late = load(out_dir, "blast-flash-1")
    assert (w1, h1) == (width, height), "captures of one size"
    frame = basis()
    n, before, after = 0, 0.0, 0.0
    for row in range(0, height, 2):
        for col in range(0, width, 2):
            d = ray(col, row, width, height, frame)
            if not d[1] < 0.0:
                continue
            s = (65.0 - EYE[1]) / d[1]
            r = math.hypot(EYE[0] + s * d[0] - 0.5, EYE[2] + s * d[2] - 0.5)
            if 4.0 <= r < 10.0:
                i = (row * width + col) * 4
                n += 1
                before += luma(early, i)
                after += luma(late, i)
    lift = (before - after) / n * 255.0
    return agrees(out_dir, r"scene blast-flash-1: E254 flash ring 4-10 m lift at 0\.05 s over 1\.0 s /255 (-?[0-9.]+) \(min 20\.0000\)",
                  "E254 flash lift", lift, "%d ring pixels" % n, 0.05)


if __name__ == "__main__":
    sys.exit(main())
