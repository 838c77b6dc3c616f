#!/usr/bin/env python3
"""Recomputes the light-night scene's bloom probe line from its capture and the probe's shot
without bloom beside it, on its own: both PNGs decoded and the mean luma
0.2126 R + 0.7152 G + 0.0722 B of every pixel of each, and their ratio. Exits 1 when the
logged line differs from the recomputation.
Usage: light-night_values.py OUT_DIR (holding light-night.png, light-night.bloom-off.png and run.log)."""
import sys

from colours_values import logged_line_matches, read_png


def mean_luma(pixels):
    total = 0.0
    for i in range(0, len(pixels), 4):
        total += 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2]
    return total / (len(pixels) // 4)


def main():
    out_dir = sys.argv[1]
    w, h, captured = read_png(out_dir + "/light-night.png")
    ow, oh, off = read_png(out_dir + "/light-night.bloom-off.png")
    if (ow, oh) != (w, h):
        print("the bloom-off shot is [%d, %d], the capture [%d, %d]" % (ow, oh, w, h))
        return 1
    a, b = mean_luma(off), mean_luma(captured)
    want = "scene light-night: bloom probe frame mean luma %.2f captured %.2f ratio %.3f (>= 0.9)" % (a, b, a / max(b, 1e-9))
    return logged_line_matches(out_dir, r"scene light-night: bloom probe frame mean luma [^\n]*", want, "bloom probe line",
                               "bloom probe values recomputed from the shots")


if __name__ == "__main__":
    sys.exit(main())
