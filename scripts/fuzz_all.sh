#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, several at once, each on its corpus
# and the seeds beside its sources; prints each target's runs and coverage, and fails when a
# target found something (its log's tail is printed).
# usage: scripts/fuzz_all.sh FUZZ_BUILD SECONDS JOBS
set -euo pipefail
build=$1
seconds=$2
jobs=$3
# libFuzzer reads a -max_total_time it cannot parse (0.5, 1m) as 0, which is no limit at all, and
# xargs reads -P 0 as every target at once.
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: SECONDS must be a whole number of at least 1, not '$seconds'" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: JOBS must be a whole number of at least 1, not '$jobs'" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)

run_one() {
  local f=$1 name corpus seeds log
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  # shellcheck disable=SC2206
  seeds=($(ls -d "$src"/src/*/fuzz/seeds/"$name" "$src"/src/*/*/fuzz/seeds/"$name" 2>/dev/null || true))
  # A finding is written beside the log, not into whatever folder the run was started from.
  if ! "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$name-" "$corpus" "${seeds[@]}" \
      > "$log" 2>&1; then
    echo "== $name: FOUND SOMETHING"
    tail -n 40 "$log"
    return 1
  fi
  # libFuzzer's closing lines: "#N DONE cov: C ft: F corp: ..." and "Done N runs in S second(s)".
  # A target that ends well without the count ran no input through libFuzzer at all.
  local runs
  if ! runs=$(grep -m1 -oE 'Done [0-9]+ runs in [0-9]+ second' "$log"); then
    echo "== $name: RAN NOTHING (no libFuzzer run count in $log)"
    tail -n 20 "$log"
    return 1
  fi
  printf '== %s: %s; %s\n' "$name" "$runs" \
    "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' || echo 'no coverage line')"
}
export -f run_one
export build seconds src

targets=$(find "$build/fuzz" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | sort)
[ -n "$targets" ] || { echo "fuzz: no targets in $build/fuzz" >&2; exit 1; }
echo "$targets" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} ||
  { echo "fuzz: failed: a target above found something or ran nothing" >&2; exit 1; }
