#!/usr/bin/env python3
"""Recomputes the blast fireball's share on its own: the pixels within the screen disc of the
1.5 m sphere about (0.5, 66.7, 0.5) (the camera looks at its centre, so the disc is centred on
the picture) and the share of them with luma at least 200/255. The two must agree within 0.002.
Usage: blast-fireball_values.py OUT_DIR (holding blast-fireball.png and run.log)."""
import math
import sys

sys.dont_write_bytecode = True
from blast_view import EYE, TAN_30, TARGET, agrees, load, luma  # noqa: E402


def main():
    out_dir = sys.argv[1]
    width, height, px = load(out_dir, "blast-fireball")
    distance = math.sqrt(sum((TARGET[k] - EYE[k]) ** 2 for k in range(3)))
    r = height / (2.0 * distance * TAN_30) * 1.5
    cx, cy = width / 2.0, height / 2.0
    counted = bright = 0
    for row in range(height):
        for col in range(width):
            if math.hypot(col + 0.5 - cx, row + 0.5 - cy) <= r:
                counted += 1
                bright += luma(px, (row * width + col) * 4) >= 200.0 / 255.0
    share = bright / max(counted, 1)
    return agrees(out_dir, r"scene blast-fireball: E254 fireball (?:FAILED )?fireball sphere pixels with luma >= 200/255 ([0-9.]+) \(min 0\.5000\)",
                  "E254 fireball share", share, "%d disc pixels" % counted, 0.002)


if __name__ == "__main__":
    sys.exit(main())
