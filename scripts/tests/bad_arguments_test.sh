#!/usr/bin/env bash
# The developer scripts refuse a bad argument with status 2 and a line that names it, before they
# run, delete or start anything; a run that did nothing fails too. Programs and fuzz targets here are stubs that leave a mark when
# started; the folder a traversing script name points at must still be there afterwards.
# usage: scripts/tests/bad_arguments_test.sh (from anywhere; writes only below a fresh mktemp -d)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A release folder whose client and server, and an xvfb-run, only note that they ran.
mkdir -p "$work/release/src/client" "$work/release/src/server" "$work/bin" "$work/fuzz/fuzz" "$work/victim"
for stub in release/src/client/client release/src/server/server bin/xvfb-run bin/apt-get bin/sudo fuzz/fuzz/fuzz_stub; do
  printf '#!/bin/sh\necho "$0 $*" >> "%s/started"\n' "$work" > "$work/$stub"
  chmod +x "$work/$stub"
done
touch "$work/victim/kept"
# Enough parents to climb from build/nightly to / wherever the clone is.
up=$(printf '../%.0s' $(seq 1 64))
victim="${up%/}$work/victim"

source "$repo/scripts/tests/verdict.sh"
# name | expected output fragment | command... (a bad argument: status 2, nothing started)
check() { expect 2 no "$@"; }
# status | whether the stubs may start | name | expected output fragment | command...
expect() {
  local code=$1 may_start=$2 name=$3 want=$4
  shift 4
  rm -f "$work/started"
  local out status
  out=$("$@" 2>&1)
  status=$?
  local why
  why=$(mismatch "$status" "$code" "$out" "$want")
  if [ -z "$why" ] && [ "$may_start" = no ] && [ -e "$work/started" ]; then
    why="started $(head -n 1 "$work/started")"
  elif [ -z "$why" ] && [ ! -e "$work/victim/kept" ]; then
    why="deleted the folder a script name pointed at"
  fi
  verdict "$name" "$why" "$out" 5
}

nightly() { (cd "$work" && PATH="$work/bin:$PATH" RELEASE="$work/release" bash "$repo/scripts/nightly.sh" "$@"); }
check "nightly: a script name that is a path" "$victim" nightly 10 1 "$victim"
check "nightly: a script named twice" "'fire' is named twice" nightly 10 2 fire lumber fire
check "nightly: seconds not a number" "'5m'" nightly 5m 1 fire
check "fuzz: seconds not a whole number" "'0.5'" bash "$repo/scripts/fuzz_all.sh" "$work/fuzz" 0.5 2
check "fuzz: no seconds at all" "'0'" bash "$repo/scripts/fuzz_all.sh" "$work/fuzz" 0 2
check "fuzz: jobs of 0" "JOBS" bash "$repo/scripts/fuzz_all.sh" "$work/fuzz" 30 0
# The stub target takes its arguments and ends well, as a program that is no fuzz target would.
expect 1 yes "fuzz: a target that ran no input" "fuzz_stub: RAN NOTHING" bash "$repo/scripts/fuzz_all.sh" "$work/fuzz" 1 1
mkdir -p "$work/victim/scenes" && touch "$work/victim/scenes/kept"
check "scenes: an output folder that is not a scenes folder" "not emptying" \
  python3 "$repo/scripts/scenes.py" "$work/release/src/client/client" "$work/victim" 640x360
# An installer that takes no arguments: a --help must not install what is missing.
check "deps: an argument" "'--help'" env PATH="$work/bin:$PATH" bash "$repo/scripts/deps.sh" --help
check "test resources: processors not a count" '"two"' bash "$repo/scripts/test_resources.sh" "$work/r.json" two

tally
