#!/usr/bin/env bash
# Writes ctest's resource spec: half the machine's memory, in gigabytes, for the tests that
# declare what they hold (a window test's client and server under the sanitizers hold about
# 3 GB, a GPU test about 2). Without the bound a 15-core machine starts five window tests at
# once, which with a build beside them is more than it has.
# usage: scripts/test_resources.sh OUT.json
set -euo pipefail
out=$1
total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
slots=$(( total_kb / 1024 / 1024 / 2 ))
# The largest test asks for 3: every test must still fit alone.
[ "$slots" -ge 3 ] || slots=3
mkdir -p "$(dirname "$out")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"mem_gb": [{"id": "0", "slots": %d}]}]}\n' "$slots" > "$out"
