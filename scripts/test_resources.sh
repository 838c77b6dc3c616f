#!/usr/bin/env bash
# Writes the resource file ctest's scheduling reads. "cpu" is the processors the tests may keep
# busy, in tenths: a test claims the share of a core it was measured to use (a case waiting on
# the game's clocks two or three tenths, a window test 1.3 to 5 processors), and ctest's -j
# bounds only how many processes run at once. "mem_mb" is half the machine's memory, in megabytes, for the tests
# that declare what they hold at their peak with a margin (a window test with one or two
# clients in play 1800 to 3100, with three 3600 to 4100, the menu alone 1300 to 2100, a GPU
# test 200 to 2200, the benchmark runs 4800; see src/client/CMakeLists.txt, and
# scripts/measure_tests.py for how they were measured).
# Without the bound a 15-core machine starts five window tests at once, which with a build
# beside them is more than it has.
# usage: scripts/test_resources.sh OUT.json PROCESSORS
set -euo pipefail
out=$1
processors=$2
[[ "$processors" =~ ^[1-9][0-9]*$ ]] || { echo "test_resources.sh: PROCESSORS must be a count, not \"$processors\"" >&2; exit 2; }
cpu=$(( processors * 10 ))
# The largest test asks for 5 processors (the loading screen's): every test must still fit alone,
# or ctest leaves it not run.
[ "$cpu" -ge 60 ] || cpu=60
total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
slots=$(( total_kb / 1024 / 2 ))
# The largest test asks for 4800 (the benchmark runs): every test must still fit alone.
[ "$slots" -ge 4800 ] || slots=4800
mkdir -p "$(dirname "$out")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}], "mem_mb": [{"id": "0", "slots": %d}]}]}\n' "$cpu" "$slots" > "$out"
