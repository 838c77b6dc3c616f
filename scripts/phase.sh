#!/usr/bin/env bash
# Runs one phase of `make test` and notes its wall time; `phase.sh --report LOG` prints the
# phases noted so far and the ten slowest tests of the ctest log.
# usage: scripts/phase.sh TIMES NAME COMMAND... | scripts/phase.sh --report TIMES CTEST_LOG
set -uo pipefail

if [ "${1:-}" = "--report" ]; then
  times=$2
  log=$3
  echo "== time by phase"
  [ -f "$times" ] && awk -F'\t' '{ printf "  %-22s %8.1f s\n", $1, $2; total += $2 }
                                 END { printf "  %-22s %8.1f s\n", "total", total }' "$times"
  if [ -f "$log" ]; then
    echo "== the ten slowest tests"
    # ctest's result lines: "  12/2103 Test  #345: Suite.Name ......   Passed   12.34 sec"
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2\t\1/p' "$log" |
      sort -rn | head -n 10 | awk -F'\t' '{ printf "  %8.1f s  %s\n", $1, $2 }'
    # ctest's own summary stands above this report; its counts close the output again.
    sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\2 \1/p' "$log" |
      tail -n 1 | awk '{ printf "tests: %d passed, %d failed\n", $1 - $2, $2 }'
  fi
  exit 0
fi

times=$1
name=$2
shift 2
start=$(date +%s.%N)
"$@"
status=$?
printf '%s\t%s\n' "$name" "$(awk "BEGIN{ printf \"%.1f\", $(date +%s.%N) - $start }")" >> "$times"
exit $status
