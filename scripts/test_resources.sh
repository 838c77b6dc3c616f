#!/usr/bin/env bash
# Writes the resource file ctest's scheduling reads. "cpu" is the processors the tests may keep
# busy, in tenths: a test claims the share of a core it was measured to use alone (a case
# waiting on the game's clocks two or three tenths, a window test 1.3 to 5 processors), and
# ctest's -j bounds only how many processes run at once. The pool holds fourteen tenths a
# processor: beside each other the tests run longer on the same processor seconds (they share
# caches, memory bandwidth and the machine's cores with each other's helper threads), so a pool
# of ten tenths a processor kept a fifth of a 15-core machine idle (the phase 542 s, 79 % busy);
# with twelve, thirteen and fourteen the same tests took 475, 473 and 448 s at 90, 92 and 95 %.
# "mem_mb" is the machine's memory less a reserve, in megabytes: every entry claims what it
# holds at its peak with a margin (a unit entry 100 to 700, the game app's run with its server
# 3500, a window test with one or two clients in play 1800 to 3100, with three 3600 to 4100, the
# menu alone 1300 to 2100, a GPU test 200 to 2600, a scene 1600 to 3000, the benchmark runs
# 7600; see the CMakeLists beside them, and scripts/measure_tests.py for how they were measured).
# The reserve, 3000 MB, is for what no entry claims: ctest, make and the log's tee (ctest holds
# 20 MB), the kernel's own memory for the tests' processes (page tables and thread stacks grew
# by 110 MB with thirty sanitized unit entries running; the window tests' larger address spaces
# take up to a few hundred), the system and a CI runner's agent (about 500 MB), and page cache
# for what the tests read without mapping it, the asset root (0.8 GB) and the worlds they write
# and read back. What is left, over 1 GB, is room for a peak the measure's half-second poll
# missed beyond a claim's sixth. A display server is not in it: each window test's claim
# counts its own, and the programs' mapped code is in the claims (PSS counts it, and the
# tests that run together share it, so their claims overstate it).
# Without the bound a 15-core machine starts five window tests at once, which with a build
# beside them is more than it has.
# usage: scripts/test_resources.sh OUT.json PROCESSORS
set -euo pipefail
out=$1
processors=$2
[[ "$processors" =~ ^[1-9][0-9]*$ ]] || { echo "test_resources.sh: PROCESSORS must be a count, not \"$processors\"" >&2; exit 2; }
cpu=$(( processors * 14 ))
# The largest test asks for 5 processors (the loading screen's): every test must still fit alone,
# or ctest leaves it not run.
[ "$cpu" -ge 60 ] || cpu=60
reserve_mb=3000
total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
slots=$(( total_kb / 1024 - reserve_mb ))
# The largest test asks for 7500 (the benchmark runs): every test must still fit alone.
[ "$slots" -ge 7500 ] || slots=7500
mkdir -p "$(dirname "$out")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}], "mem_mb": [{"id": "0", "slots": %d}]}]}\n' "$cpu" "$slots" > "$out"
