#!/usr/bin/env python3
"""Every benchmark kind of the real client, headless at 320x180 for the shortest recording:
each exits 0 or 1 with no error line but failed budgets, and writes a report that names its
kind, its image target and size, and holds the rows and keys its kind adds; the flythrough also
writes its frame trace, whose header and main-frame rows are checked. The fire kind runs with
sound, which times its span and writes its sound log at the exit; the silent kinds' sound span
is null.

The runs write their reports under SCRATCH/out with SCRATCH/home as their home, data, config,
cache and runtime folders, so they read nothing of an earlier run nor of the person's own;
SCRATCH is emptied first, removed once every kind passes and kept after a failure.

Usage: bench_runs_check.py CLIENT SCRATCH [PARALLEL]"""
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# The clouds cost a sanitized software-rasterised frame seconds, which leaves a 5-s recording a
# frame or two on a busy machine; only the weather kinds read them.
NO_CLOUDS = ["--disable", "clouds"]

# kind, extra options, a line the run must log
KINDS = [
    ("flythrough", NO_CLOUDS, None),
    ("world", NO_CLOUDS, None),
    ("water", NO_CLOUDS, None),
    ("debris", NO_CLOUDS, "debris benchmark: 128 of 128 bodies drawn"),
    ("fire", ["--fire-cells", "3000", "--audio", "speakers"] + NO_CLOUDS,
     "benchmark fire: 2775 cells next to Leaves fuel, 3300 asked"),
    ("destruction", NO_CLOUDS, None),
    ("creatures", NO_CLOUDS, None),
    ("light", NO_CLOUDS, None),
    ("players", NO_CLOUDS, None),
    ("weather-rain", ["--gpu-timings"], None),
    ("weather-storm", ["--gpu-timings"], None),
]


def trace_path(out_dir):
    return os.path.join(out_dir, "flythrough-trace.csv")


def trace_problems(path):
    try:
        with open(path, newline="") as f:
            text = f.read()
    except OSError as e:
        return [f"trace: {e}"]
    if "\r" in text:
        return ["trace: not LF only"]
    lines = text.split("\n")
    if lines[-1] != "":
        return ["trace: the last line is not whole"]
    header, rows = lines[0], [l for l in lines[1:-1] if l.startswith("M,")]
    out = []
    names = header[2:].split(" | ")[0].split(",") if header.startswith("# ") else []
    if names[:7] != ["M", "first", "pre", "update", "post", "last", "delta_ms"] or len(names) != 24:
        out.append(f"trace header {header!r}")
    if not rows:
        out.append("trace: no main-frame rows")
    for row in rows:
        fields = row.split(",")
        if len(fields) != 24:
            out.append(f"trace row of {len(fields)} fields: {row!r}")
            break
        stamps = [int(v) for v in fields[1:6]]
        if stamps != sorted(stamps):
            out.append(f"trace row out of order: {row!r}")
            break
        if len(fields[6].split(".")[-1]) != 3:
            out.append(f"trace delta_ms not to 3 decimals: {row!r}")
            break
    return out


def sound_log_path(out_dir):
    return os.path.join(out_dir, "fire-sound.jsonl")


def run(client, out_dir, env, kind, extra):
    report = os.path.join(out_dir, f"{kind}.json")
    cmd = [client, "--benchmark", kind, "--headless", "--resolution", "320x180", "--bench-seconds", "5",
           "--preset", "raster-low", "--horizon", "0", "--frametime-out", report] + extra
    if kind == "flythrough":
        cmd += ["--frame-trace", trace_path(out_dir)]
    if kind == "fire":
        cmd += ["--sound-log", sound_log_path(out_dir)]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, env=env)
    return done.returncode, done.stdout + done.stderr, report


def problems(kind, status, log, report, line):
    out = []
    if status not in (0, 1):
        out.append(f"exit {status}")
    for l in log.splitlines():
        if ("ERROR" in l or l.startswith("error") or "fatal" in l) and "budget failed:" not in l:
            out.append(f"error line: {l}")
    if line and line not in log:
        out.append(f"no line {line!r}")
    try:
        with open(report) as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        return out + [f"report: {e}"]
    for key, want in (("scene", kind), ("target", "image"), ("present_mode", "none(headless)"),
                      ("resolution_actual", "320x180"), ("mode", "benchmark")):
        if doc.get(key) != want:
            out.append(f"{key} = {doc.get(key)!r}, expected {want!r}")
    rows = [b["name"] for b in doc.get("budgets", [])]
    want_rows = {"destruction": ["fx_ms.p99"],
                 "light": ["light_ms.p99", "light.pages_denied", "light.latency_ms.p99"]}.get(kind, [])
    for r in want_rows:
        if r not in rows:
            out.append(f"no budget row {r}")
    if kind == "creatures":
        herd = doc.get("creatures")
        if not isinstance(herd, dict) or sorted(herd) != ["animated", "draw", "shadowed", "show"]:
            out.append(f"creatures = {herd!r}")
        elif herd["show"]["max"] != 96:
            out.append(f"creatures shown {herd['show']!r}, expected 96")
        if "creatures" not in doc.get("spans_ms", {}):
            out.append("no spans_ms.creatures")
    if kind.startswith("weather-"):
        gpu = doc.get("gpu")
        keys = ["weather_ms"] + (["far_ms"] if kind == "weather-storm" else [])
        for k in keys:
            if not isinstance(gpu, dict) or k not in gpu or not (gpu[k] is None or isinstance(gpu[k], dict)):
                out.append(f"gpu.{k} missing or neither null nor an object")
    # The stamped cells reach the fire drawing (which counts those within its own reach).
    if kind == "flythrough":
        out += trace_problems(trace_path(os.path.dirname(report)))
    if kind == "fire" and not doc.get("fire", {}).get("cells", {}).get("max"):
        out.append(f"fire cells {doc.get('fire', {}).get('cells')!r}, expected burning cells")
    sound = doc.get("spans_ms", {}).get("sound", "missing")
    if kind == "fire":
        if not isinstance(sound, dict):
            out.append(f"spans_ms.sound = {sound!r}, expected the timed span")
        if not os.path.exists(sound_log_path(os.path.dirname(report))):
            out.append("no sound log written at the exit")
    elif sound is not None:
        out.append(f"spans_ms.sound = {sound!r}, expected null (no sound)")
    if not isinstance(doc.get("spans_ms", {}).get("clouds"), dict):
        out.append(f"spans_ms.clouds = {doc.get('spans_ms', {}).get('clouds')!r}, expected the timed span")
    return out


def main():
    client, scratch = sys.argv[1], sys.argv[2]
    parallel = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    shutil.rmtree(scratch, ignore_errors=True)
    out_dir, home = os.path.join(scratch, "out"), os.path.join(scratch, "home")
    os.makedirs(out_dir)
    # The runtime folder too: the sound library would make one under /tmp for every new home.
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=runtime)
    with ThreadPoolExecutor(parallel) as pool:
        runs = {k: pool.submit(run, client, out_dir, env, k, extra) for k, extra, _ in KINDS}
    failed = False
    for kind, _, line in KINDS:
        status, log, report = runs[kind].result()
        found = problems(kind, status, log, report, line)
        print(f"{kind}: exit {status}, " + ("ok" if not found else "; ".join(found)))
        if found:
            failed = True
            print(log[-4000:])
    if failed:
        print(f"the runs' folder is kept at {scratch}")
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
