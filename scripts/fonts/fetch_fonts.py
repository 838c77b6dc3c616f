#!/usr/bin/python3
"""Installs the client's font files into an asset root.

The list of files comes from the font table of the client (asset_gen
--list-fonts prints it: path, family name, weight). Each file is taken from a
pinned npm package (version and integrity checked; a mismatch is refused) or
from Debian's fonts-noto-core (its version checked), converted from WOFF2 with
woff2_decompress, merged with pyftmerge where the package splits a face, and
given the table's family name.

usage: fetch_fonts.py FONT_LIST OUT_ROOT CACHE_DIR
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_NOTO = "/usr/share/fonts/truetype/noto"
WEIGHT_NAMES = {700: "Bold", 600: "SemiBold", 500: "Medium"}
SAIRA_PARTS = ("latin", "latin-ext", "vietnamese")


def fail(message):
    print("fonts: " + message, file=sys.stderr)
    sys.exit(1)


def weight_name(weight):
    return WEIGHT_NAMES.get(weight, "Regular")


def sha512_integrity(path):
    h = hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return "sha512-" + base64.b64encode(h.digest()).decode()


def npm_tarball(pins, package, cache):
    pin = pins["npm"].get(package)
    if pin is None:
        fail("no pin for npm package " + package)
    stem = package.lstrip("@").replace("/", "-") + "-" + pin["version"] + ".tgz"
    path = os.path.join(cache, stem)
    if not os.path.exists(path) or sha512_integrity(path) != pin["integrity"]:
        os.makedirs(cache, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=cache) as tmp:
            subprocess.run(["npm", "pack", "--silent", "--pack-destination", tmp,
                            package + "@" + pin["version"]], check=True, stdout=subprocess.DEVNULL)
            got = os.path.join(tmp, stem)
            if not os.path.exists(got):
                fail("npm pack of %s@%s gave no %s" % (package, pin["version"], stem))
            found = sha512_integrity(got)
            if found != pin["integrity"]:
                fail("%s@%s integrity %s, pinned %s; refused" % (package, pin["version"], found, pin["integrity"]))
            os.replace(got, path)
    return path


class Tarballs:
    """Opened npm packages, members read by name."""

    def __init__(self, pins, cache):
        self.pins, self.cache, self.open = pins, cache, {}

    def member(self, package, name):
        if package not in self.open:
            self.open[package] = tarfile.open(npm_tarball(self.pins, package, self.cache), "r:gz")
        try:
            f = self.open[package].extractfile("package/" + name)
        except KeyError:
            f = None
        if f is None:
            fail("%s has no %s" % (package, name))
        return f.read()


def woff2_to_ttf(data, tmp, name):
    src = os.path.join(tmp, name + ".woff2")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run(["woff2_decompress", src], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(tmp, name + ".ttf")


def npm_source(stem, family, weight):
    """(package, member, is_woff2) of one face, or None for the Debian files."""
    file = family.replace(" ", "")
    wn = weight_name(weight)
    if stem in ("ibm-plex-sans", "ibm-plex-mono") or stem.startswith("fallback/ibm-plex-sans-"):
        tail = stem.split("/")[-1]
        if tail == "ibm-plex-sans-kr":
            return ("@ibm/plex", "IBM-Plex-Sans-KR/fonts/complete/woff2/hinted/%s-%s.woff2" % (file, wn), True)
        hinted = "hinted/" if tail == "ibm-plex-sans-jp" else ""
        return ("@ibm/" + tail[len("ibm-"):], "fonts/complete/woff2/%s%s-%s.woff2" % (hinted, file, wn), True)
    if stem in ("fallback/noto-sans-sc", "fallback/noto-sans-tc", "fallback/noto-emoji"):
        tag = "%d%s" % (weight, wn)
        return ("@expo-google-fonts/" + stem.split("/")[-1], "%s/%s_%s.ttf" % (tag, file, tag), False)
    return None


def rename(path, family, weight):
    """Gives the face the table's family name, so the client finds it by that name."""
    font = TTFont(path, recalcTimestamp=False)
    names = font["name"]
    style = weight_name(weight)
    ribbi = weight in (400, 700)
    for rec in list(names.names):
        if rec.nameID in (1, 2, 4, 16, 17):
            names.removeNames(nameID=rec.nameID)
    names.setName(family if ribbi else family + " " + style, 1, 3, 1, 0x409)
    names.setName(style if ribbi else "Regular", 2, 3, 1, 0x409)
    names.setName(family + " " + style if style != "Regular" else family, 4, 3, 1, 0x409)
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    font["OS/2"].usWeightClass = weight
    font.save(path)


def debian_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    font_list, out_root, cache = sys.argv[1:]
    with open(os.path.join(HERE, "pins.json")) as f:
        pins = json.load(f)
    for package, version in pins["debian"].items():
        found = debian_version(package)
        if found != version:
            fail("Debian %s is %s, pinned %s; refused" % (package, found or "not installed", version))
    faces = []
    with open(font_list) as f:
        for line in f:
            path, family, weight = line.rstrip("\n").split("\t")
            faces.append((path, family, int(weight)))
    tars = Tarballs(pins, cache)
    with tempfile.TemporaryDirectory() as tmp:
        for i, (path, family, weight) in enumerate(faces):
            stem = os.path.dirname(path)[len("fonts/"):]
            target = os.path.join(out_root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            work = os.path.join(tmp, "face%d.ttf" % i)
            if stem == "saira-semi-condensed":
                parts = []
                for part in SAIRA_PARTS:
                    data = tars.member("@fontsource/saira-semi-condensed",
                                       "files/saira-semi-condensed-%s-%d-normal.woff2" % (part, weight))
                    parts.append(woff2_to_ttf(data, tmp, "saira-%s-%d" % (part, weight)))
                subprocess.run(["pyftmerge", "--output-file=" + work] + parts, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                source = npm_source(stem, family, weight)
                if source is None:
                    src = os.path.join(DEBIAN_NOTO, "%s-%s.ttf" % (family.replace(" ", ""), weight_name(weight)))
                    if not os.path.exists(src):
                        fail("fonts-noto-core has no " + src)
                    shutil.copyfile(src, work)
                else:
                    package, member, woff2 = source
                    data = tars.member(package, member)
                    if woff2:
                        shutil.move(woff2_to_ttf(data, tmp, "face%d-src" % i), work)
                    else:
                        with open(work, "wb") as f:
                            f.write(data)
            rename(work, family, weight)
            shutil.move(work, target)
    print("fonts: %d files installed" % len(faces))


if __name__ == "__main__":
    main()
