#!/usr/bin/env bash
# Writes ctest's resource spec: half the machine's memory, in megabytes, for the tests that
# declare what they hold at their peak with a margin (a window test with one client in play
# 2000 to 2800, with three 5000 to 5800, the menu alone 1100 to 1700, a GPU test 200 to 2100; see
# src/client/CMakeLists.txt, and scripts/measure_tests.py for how they were measured).
# Without the bound a 15-core machine starts five window tests at once, which with a build
# beside them is more than it has.
# usage: scripts/test_resources.sh OUT.json
set -euo pipefail
out=$1
total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
slots=$(( total_kb / 1024 / 2 ))
# The largest test asks for 5800: every test must still fit alone.
[ "$slots" -ge 5800 ] || slots=5800
mkdir -p "$(dirname "$out")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"mem_mb": [{"id": "0", "slots": %d}]}]}\n' "$slots" > "$out"
