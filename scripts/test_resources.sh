#!/usr/bin/env bash
# Writes ctest's resource spec: half the machine's memory, in megabytes, for the tests that
# declare what they hold at their peak with a margin (a window test with one client in play
# 2800, with three 6000, the menu alone 1500, a GPU test 600 to 2048; see src/client/CMakeLists.txt).
# Without the bound a 15-core machine starts five window tests at once, which with a build
# beside them is more than it has.
# usage: scripts/test_resources.sh OUT.json
set -euo pipefail
out=$1
total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
slots=$(( total_kb / 1024 / 2 ))
# The largest test asks for 6000: every test must still fit alone.
[ "$slots" -ge 6000 ] || slots=6000
mkdir -p "$(dirname "$out")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"mem_mb": [{"id": "0", "slots": %d}]}]}\n' "$slots" > "$out"
