#!/usr/bin/env python3
"""Runs `client --scene all` and writes OUT/summary.txt: one row a scene (scene, status, seconds,
judged) and the counts. Usage: scenes.py CLIENT OUT RESOLUTION [more client options].

The client's lines are passed through as they come and kept in OUT/all.log. A scene's seconds
run from the previous scene's exit line (or the last reference run's) to its own. The exit
status is the client's, so a scene that failed or was never built never reads as passed."""

import os
import re
import shutil
import subprocess
import sys
import time

EXIT = re.compile(r"^scene (\S+): exit (\d+)$")
# The children's log lines carry a time and a target in front.
JUDGED = re.compile(r"(?:^|: )scene (\S+): judged by (.*)$")
REFERENCE = re.compile(r"^reference \S+ \S+: exit ")
SUMMARY = re.compile(r"^scenes: \d+ in .* after [0-9.]+ s: (ok|FAIL)$")


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    client, out, resolution, extra = argv[1], argv[2], argv[3], argv[4:]
    # The folder is emptied first: one that holds files but no earlier run's log is not a scenes
    # folder (SCENES_OUT=. or build), and emptying it would delete the clone or its builds.
    if os.path.isdir(out) and os.listdir(out) and not os.path.isfile(os.path.join(out, "all.log")):
        print(f"scenes: {out} holds files but no earlier run's all.log: not emptying it", file=sys.stderr)
        return 2
    # Only the folders this run writes: the scenes' and the reference variants' beside it.
    for folder in (out, out + "-noclouds", out + "-clear"):
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(out)
    # A private home: a scene run reads nothing of the user's data folders.
    home = os.path.abspath(out + "-home")
    shutil.rmtree(home, ignore_errors=True)
    for sub in ("config", "data", "cache"):
        os.makedirs(os.path.join(home, sub))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache")
    command = [client, "--scene", "all", "--out-dir", out, "--resolution", resolution] + extra
    start = last = time.monotonic()
    rows, judged, summary = [], {}, None
    with open(os.path.join(out, "all.log"), "w", encoding="utf-8") as log:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                 text=True, errors="replace", bufsize=1)
        for line in child.stdout:
            sys.stdout.write(line)
            log.write(line)
            line = line.rstrip("\n")
            now = time.monotonic()
            if m := JUDGED.search(line):
                judged[m.group(1)] = m.group(2)
            elif m := EXIT.match(line):
                rows.append((m.group(1), int(m.group(2)), now - last))
                last = now
            elif REFERENCE.match(line):
                last = now
            elif m := SUMMARY.match(line):
                summary = line
        status = child.wait()
    shutil.rmtree(home, ignore_errors=True)
    total = time.monotonic() - start

    passed = sum(1 for _, code, _ in rows if code == 0)
    # Exit 0 with no scene check acting is a capture that passed the frame tests alone.
    checked = sum(1 for name, code, _ in rows if code == 0 and judged.get(name, "none") != "none")
    by_code = {}
    for _, code, _ in rows:
        by_code[code] = by_code.get(code, 0) + 1
    with open(os.path.join(out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("scene\tstatus\tseconds\tjudged\n")
        for name, code, seconds in rows:
            f.write(f"{name}\t{code}\t{seconds:.1f}\t{judged.get(name, 'none')}\n")
        counts = ", ".join(f"{n} exit {code}" for code, n in sorted(by_code.items()))
        f.write(f"# {len(rows)} scenes in {total:.1f} s: {passed} passed, {checked} of them judged by a scene check "
                f"({counts}); client exit {status}\n")
        f.write(f"# {summary or 'no summary line from the client'}\n")
    print(f"scenes: summary in {os.path.join(out, 'summary.txt')}: {passed} of {len(rows)} passed in {total:.1f} s")
    if status < 0 or (summary is None and status == 0):
        return 1  # killed, or ended without its summary
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
