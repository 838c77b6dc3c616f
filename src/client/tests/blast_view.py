"""What the blast scenes' recomputations share: the scenes' camera (eye 6 above and 16 behind
the blast column on the flat fire world whose ground tops are at y 65, looking at 1.7 above the
ground over the column's middle), the pixel rays and the luma of the checks."""
import os
import re
import sys

# The scripts run from the source tree: nothing is written beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from colours_values import f32, read_png, view_basis  # noqa: E402

EYE = (0.5, 71.0, 16.5)
TARGET = (0.5, f32(66.7), 0.5)
TAN_30 = f32(0.57735026)
W = (f32(0.2126), f32(0.7152), f32(0.0722))


def basis():
    return view_basis(EYE, TARGET)


def ray(col, row, width, height, frame):
    right, up, back = frame
    dx = ((col + 0.5) * 2.0 / width - 1.0) * TAN_30 * width / height
    dy = (1.0 - (row + 0.5) * 2.0 / height) * TAN_30
    return [dx * right[k] + dy * up[k] - back[k] for k in range(3)]


def luma(px, i):
    return (px[i] * W[0] + px[i + 1] * W[1] + px[i + 2] * W[2]) / 255.0


def logged(out_dir, pattern):
    log = open(out_dir + "/run.log", encoding="utf-8", errors="replace").read()
    got = re.search(pattern, log)
    return float(got.group(1)) if got else None


def load(out_dir, scene):
    return read_png(out_dir + "/" + scene + ".png")


def agrees(out_dir, pattern, label, recomputed, over, tolerance):
    """Prints the value the run logged beside the recomputed one; 0 when they agree within
    tolerance, 1 when they do not or the run logged none."""
    got = logged(out_dir, pattern)
    if got is None:
        print("no %s line in the run's log" % label)
        return 1
    print("%s: logged %.4f, recomputed %.4f over %s" % (label, got, recomputed, over))
    return 0 if abs(got - recomputed) <= tolerance else 1
