#!/usr/bin/env python3
"""Checks the walls scene against its --disable blockvar arm on its own: both PNGs decoded here,
at least 0.5 % of the pixels must differ (block variation shows on screen), and the run logged
the eight E318 results (mortar correlation and cell tint for each of the four panels) with none
failed or skipped. Usage: walls_values.py OUT_DIR (holding walls.png and run.log; the arm's
walls.png lies in the sibling folder OUT_DIR-blockvar)."""
import os
import re
import sys

from colours_values import read_png

PANELS = ["bricks", "stone_bricks", "cobblestone", "planks"]
MIN_DIFFERING = 0.005


def main():
    out = sys.argv[1].rstrip("/")
    width, height, today = read_png(os.path.join(out, "walls.png"))
    arm_width, arm_height, arm = read_png(os.path.join(out + "-blockvar", "walls.png"))
    if (width, height) != (arm_width, arm_height):
        print(f"the arm is {arm_width}x{arm_height}, the capture {width}x{height}")
        return 1
    differing = sum(1 for i in range(0, len(today), 4) if today[i:i + 3] != arm[i:i + 3])
    share = differing / (width * height)
    log = open(os.path.join(out, "run.log"), encoding="utf-8", errors="replace").read()
    results = re.findall(r"scene walls: E318 (\S+) \(\d+ px\) (mortar_corr|cell_tint_cv) ", log)
    problems = []
    if share < MIN_DIFFERING:
        problems.append(f"{differing} of {width * height} pixels differ from the arm ({share:.4%} < 0.5%)")
    expected = [(p, m) for p in PANELS for m in ("mortar_corr", "cell_tint_cv")]
    if results != expected:
        problems.append(f"E318 results {results}, expected {expected}")
    if re.search(r"E318 .*(FAILED|SKIPPED)", log):
        problems.append("an E318 result failed or was skipped")
    for p in problems:
        print(p)
    print(f"walls: {differing} of {width * height} pixels ({share:.2%}) differ from the blockvar arm")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
