#!/usr/bin/env python3
"""Recomputes the colours scene's E315 values from its capture, on its own: the PNG decoded
here, the scene camera from its row (eye 8 above and 8 behind the origin on the flat ground
whose top is y 65, looking at the origin), rays onto y 65, and the patch means, ratios and
dirt hue and saturation. Exits 1 when the logged line differs from the recomputation.
Usage: colours_values.py OUT_DIR (holding colours.png and run.log)."""
import math
import re
import struct
import sys
import zlib

PATCHES = ["grass", "sand", "red_sand", "gravel", "dirt", "planks", "bricks", "stone_bricks", "cobblestone", "stone"]


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, "an 8-bit RGBA picture"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return width, height, out


def linear(byte):
    c = byte / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def view_basis(eye, target):
    """The camera's right, up and back axes looking from eye at target, the world's up kept."""
    forward = tuple(target[k] - eye[k] for k in range(3))
    n = math.sqrt(sum(v * v for v in forward))
    back = tuple(-v / n for v in forward)
    right = (back[2], 0.0, -back[0])  # up x back
    rn = math.sqrt(sum(v * v for v in right))
    right = tuple(v / rn for v in right)
    up = (back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
          back[0] * right[1] - back[1] * right[0])
    return right, up, back


def logged_line_matches(out_dir, pattern, want, what, done):
    """0 when the run's log holds a line matching `pattern` that reads exactly `want`, else 1
    with what differs."""
    log = open(out_dir + "/run.log", encoding="utf-8", errors="replace").read()
    got = re.search(pattern, log)
    if not got:
        print("no %s in the run's log" % what)
        return 1
    if got.group(0) != want:
        print("logged:     " + got.group(0))
        print("recomputed: " + want)
        return 1
    print(done + ": " + want)
    return 0


def main():
    out_dir = sys.argv[1]
    width, height, px = read_png(out_dir + "/colours.png")
    eye = (0.0, 73.0, 8.0)
    right, up, back = view_basis(eye, (0.0, 65.0, 0.0))
    t = f32(0.57735026)
    lin = [linear(b) for b in range(256)]
    sums = [[0, 0.0, 0.0, 0.0] for _ in PATCHES]
    for row in range(height):
        dy = (1.0 - (row + 0.5) * 2.0 / height) * t
        for col in range(width):
            dx = ((col + 0.5) * 2.0 / width - 1.0) * t * width / height
            d = [dx * right[k] + dy * up[k] - back[k] for k in range(3)]
            if not d[1] < 0.0:
                continue
            s = (65.0 - eye[1]) / d[1]
            hx, hz = eye[0] + s * d[0], eye[2] + s * d[2]
            fx, fz = hx - math.floor(hx), hz - math.floor(hz)
            if not (0.1 <= fx <= 0.9 and 0.1 <= fz <= 0.9):
                continue
            lx, lz = hx + d[0] * (0.7 / d[1]), hz + d[2] * (0.7 / d[1])
            for k in range(10):
                cx, cz = 3 * (k % 5) - 6, 3 * (k // 5) - 2
                if all(cx - 0.65 <= x <= cx + 0.65 and cz - 0.65 <= z <= cz + 0.65 for x, z in ((hx, hz), (lx, lz))):
                    i = (row * width + col) * 4
                    acc = sums[k]
                    acc[0] += 1
                    acc[1] += lin[px[i]]
                    acc[2] += lin[px[i + 1]]
                    acc[3] += lin[px[i + 2]]
                    break
    means = [(a[1] / max(a[0], 1), a[2] / max(a[0], 1), a[3] / max(a[0], 1)) for a in sums]
    lum = [f32(0.2126) * r + f32(0.7152) * g + f32(0.0722) * b for r, g, b in means]
    by = dict(zip(PATCHES, lum))
    r, g, b = (v ** (1.0 / 2.2) for v in means[4])
    hi, lo = max(r, g, b), min(r, g, b)
    delta = hi - lo
    hue = 0.0
    if delta > 0:
        if hi == r:
            hue = 60.0 * ((g - b) / delta)
        elif hi == g:
            hue = 60.0 * ((b - r) / delta + 2.0)
        else:
            hue = 60.0 * ((r - g) / delta + 4.0)
        hue = math.fmod(hue, 360.0)
        if hue < 0:
            hue += 360.0
    sat = delta / hi if hi > 0 else 0.0
    want = ("scene colours: E315 sand/grass %.3f red_sand/grass %.3f gravel/grass %.3f (informative) "
            "planks/stone_bricks %.3f bricks/stone_bricks %.3f (in 0.6..=1.1) dirt hue %.1f (in 25.0..=40.0) "
            "sat %.3f (max 0.3); patch Y/px %s") % (
        by["sand"] / by["grass"], by["red_sand"] / by["grass"], by["gravel"] / by["grass"],
        by["planks"] / by["stone_bricks"], by["bricks"] / by["stone_bricks"], hue, sat,
        " ".join("%s %.4f/%d" % (name, lum[k], sums[k][0]) for k, name in enumerate(PATCHES)))
    return logged_line_matches(out_dir, r"scene colours: E315 sand/grass [^\n]*", want, "E315 line",
                               "E315 values recomputed from the capture")


if __name__ == "__main__":
    sys.exit(main())
