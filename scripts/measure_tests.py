#!/usr/bin/env python3
"""Measures what ctest entries really use, to set their cpu and mem_mb claims.

For each entry it runs ctest on that entry alone and prints one tab-separated line: the name,
the status, the wall seconds, the CPU seconds of its whole process tree (user and system), the
average cores that makes, the peak of the tree's summed PSS in MB (polled every 0.5 s from
/proc/PID/smaps_rollup) and the peak resident size of its largest process in MB (the kernel's
count, ru_maxrss). A run shorter than the poll is missed by the first: the second still holds
it, so a claim is taken from the larger of the two. The script makes itself the tree's
subreaper, so a daemon the test leaves behind (a display server) is still counted and still
waited for.

usage: scripts/measure_tests.py BUILD_DIR [-L LABEL]... [-R REGEX] [-j N] [-o OUT.tsv]
Run it on a quiet machine with -j 1 or 2: a shared machine spoils the wall and CPU figures.
"""
import argparse
import ctypes
import errno
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# `make test`'s sanitizer options, on which the memory claims count.
TEST_ASAN_OPTIONS = ("detect_leaks=1:abort_on_error=0:quarantine_size_mb=16:malloc_context_size=10:"
                     "intercept_tls_get_addr=0")
PR_SET_CHILD_SUBREAPER = 36
POLL_SECONDS = 0.5


def list_tests(build, labels, regex):
    cmd = ["ctest", "--test-dir", build, "--show-only=json-v1"]
    for label in labels:
        cmd += ["-L", label]
    if regex:
        cmd += ["-R", regex]
    return [t["name"] for t in json.loads(subprocess.check_output(cmd))["tests"]]


def descendants(root):
    """The processes under root, as (pid, parent pid) pairs, parents before their children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields after it are fixed.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        parent = todo.pop()
        for child in children.get(parent, []):
            found.append((child, parent))
            todo.append(child)
    return found


# kcmp(2) tells whether two processes share one address space. The leak checker at a sanitized
# program's exit runs in a task of its own cloned with the program's memory: its smaps report
# the same pages again, and counted as a process of its own they doubled the program's PSS for
# as long as the check ran (a short unit test read 830 MB instead of 440).
KCMP_SYSCALL = {"x86_64": 312, "aarch64": 272}
KCMP_VM = 1


def kcmp_vm():
    machine = os.uname().machine
    if machine not in KCMP_SYSCALL:
        sys.exit(f"no kcmp system call number known for {machine}: PSS could not be counted once per address space")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    nr = KCMP_SYSCALL[machine]

    def same(a, b):
        r = libc.syscall(ctypes.c_long(nr), ctypes.c_long(a), ctypes.c_long(b), ctypes.c_long(KCMP_VM),
                         ctypes.c_long(0), ctypes.c_long(0))
        if r < 0 and ctypes.get_errno() == errno.ENOSYS:
            sys.exit("kcmp is not available: PSS could not be counted once per address space")
        return r == 0
    return same


def tree_pss_kb(root, same_vm):
    """The summed PSS of the processes under root, each address space once."""
    total = 0
    for pid, parent in descendants(root):
        if parent != root and same_vm(parent, pid):
            continue
        total += pss_kb(pid)
    return total


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure_one(build, name):
    """Runs in a process of its own (the subreaper and the children's rusage are per process)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"prctl(PR_SET_CHILD_SUBREAPER) failed: {os.strerror(ctypes.get_errno())}")
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", TEST_ASAN_OPTIONS)
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    cmd = ["ctest", "--test-dir", build, "-R", "^" + re.escape(name) + "$", "--output-on-failure"]
    start = time.monotonic()
    # A file, not a pipe: a failing test's output would fill a pipe nobody reads until the end.
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT)
    me = os.getpid()
    same_vm = kcmp_vm()
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_pss_kb(me, same_vm))
        try:
            proc.wait(timeout=POLL_SECONDS)
        except subprocess.TimeoutExpired:
            pass
    wall = time.monotonic() - start
    log.seek(0)
    output = log.read().decode(errors="replace")
    # Reap what the test left to us, so its CPU time is counted; give up on a lingering daemon.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.1)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    status = "passed" if proc.returncode == 0 else "FAILED"
    if proc.returncode != 0:
        sys.stderr.write(output)
    # Linux gives ru_maxrss in KB.
    largest = usage.ru_maxrss
    print(f"{name}\t{status}\t{wall:.1f}\t{cpu:.1f}\t{cpu / wall:.2f}\t{peak / 1024:.0f}\t{largest / 1024:.0f}",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("-L", dest="labels", action="append", default=[])
    parser.add_argument("-R", dest="regex")
    parser.add_argument("-j", dest="jobs", type=int, default=1)
    parser.add_argument("-o", dest="out")
    parser.add_argument("--one", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        measure_one(args.build, args.one)
        return
    names = list_tests(args.build, args.labels, args.regex)
    if not names:
        sys.exit("no test matches")
    out = open(args.out, "a") if args.out else None
    header = "test\tstatus\twall_s\tcpu_s\tcores\tpss_peak_mb\tlargest_rss_mb"
    print(header, flush=True)
    if out and out.tell() == 0:
        out.write(header + "\n")

    def run(name):
        line = subprocess.run([sys.executable, __file__, args.build, "--one", name],
                              stdout=subprocess.PIPE, text=True).stdout
        if not line:
            line = f"{name}\tERROR\t-\t-\t-\t-\t-\n"
        sys.stdout.write(line)
        sys.stdout.flush()
        if out:
            out.write(line)
            out.flush()
        return "\tpassed\t" in line

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(run, names))
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
