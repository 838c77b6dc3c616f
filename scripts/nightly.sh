#!/usr/bin/env bash
# The long play-script runs, for a machine with time to spare (a nightly job): each script drives
# a release client for five minutes against a server of its own on a fresh terrain-v5 world of
# seed 42 (its own, so one script's fire or blasts never reach another's site), under a display
# server of its own. A run passes when its client exits 0 and every edit it sent was answered: no
# edit timed out, and at most a few were still in flight when it closed; the scripts that build,
# dig or break must have sent edits at all (river and boat only swim and ride).
#
# `firewatch` is a pair of clients on one server: the far one flies to a tree 500-700 m from the
# spawn, lights it and watches it burn for 120 s of its app clock, then ends on its own with its
# counters' report; the watcher stands at the spawn facing that tree, sees the fire only through
# the server's far-fire list and captures its window 10 s after the first listing. The pair
# passes when the far client lit its tree, watched it the whole 120 s and exits 0 (no failure
# text), and the watcher exits 0 (it listed the fire) with its capture beside its report. The far client's six checks are in its
# report and on the summary line but do not decide the pair (nor its exit status): its 120 s are
# app-clock seconds, which frames slower than 125 ms hold back, while the server's fire burns on
# at wall-clock pace; under a software renderer the tree burns out inside the window and the
# crackle grains a second come out low.
#
# The light watch's two scripts run on worlds of their own with the admin token, so the watch can
# pin the clock, and pass when the watch's report has no notes and holds its measure: torchlight
# at night on terrain-v1 seed 2, whose spawn has flat bare ground well past the torch's reach
# (the torch's reach, reach_m); overlook at noon on terrain-v5 seed 42 in a window large enough
# for 200 far tiles of 40 px (the relief's contrast, relief_contrast). The overlook climbs 120 m
# and flies out 80 m before it samples, which at a few frames a second takes minutes, so it runs
# at least ten.
#
#   scripts/nightly.sh [SECONDS] [AT_ONCE] [SCRIPTS...]
#
# SECONDS each run lasts (300; the fire watch's watcher at least 480, the overlook at least 600),
# AT_ONCE runs side by side (3); the scripts default to the nine long ones, the fire watch pair
# and the two light watch runs. Logs and worlds go to build/nightly/<script>/; the summary to
# build/nightly/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-300}
AT_ONCE=${2:-3}
shift $(( $# > 2 ? 2 : $# ))
SCRIPTS=("$@")
[ ${#SCRIPTS[@]} -gt 0 ] || SCRIPTS=(demolish flood cannon wreck fire lumber river sea boat firewatch torchlight overlook)
# Each script's folder is build/nightly/<script>, emptied before its run: a name that is a path
# would empty a folder outside it, and a name given twice would run twice in one folder.
declare -A named=()
for script in "${SCRIPTS[@]}"; do
  [[ "$script" =~ ^[a-z][a-z0-9_-]*$ ]] || { echo "nightly: a script is a plain name, not '$script'" >&2; exit 2; }
  [ -z "${named[$script]:-}" ] || { echo "nightly: the script '$script' is named twice" >&2; exit 2; }
  named[$script]=1
done
[[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] && [ "$SECONDS_EACH" -ge 10 ] || { echo "nightly: SECONDS must be a whole number of at least 10, not '$SECONDS_EACH'" >&2; exit 2; }
[[ "$AT_ONCE" =~ ^[0-9]+$ ]] && [ "$AT_ONCE" -ge 1 ] || { echo "nightly: AT_ONCE must be a whole number of at least 1, not '$AT_ONCE'" >&2; exit 2; }

RELEASE=${RELEASE:-build/release}
CLIENT=$RELEASE/src/client/client
SERVER=$RELEASE/src/server/server
for program in "$CLIENT" "$SERVER"; do
  [ -x "$program" ] || { echo "nightly: $program is not built (make release)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "nightly: Xvfb is missing (scripts/deps.sh installs it)" >&2; exit 2; }

OUT=$PWD/build/nightly
mkdir -p "$OUT"
# A run's in-flight edits when its client closes: at most one edit goes out a tick, and a local
# server answers within a few.
IN_FLIGHT=8

free_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The value of key= on the client's "client stats:" line.
stat_of() {
  grep -o "client stats:.*" "$1" | tail -n 1 | tr ' ' '\n' | sed -n "s/^$2=//p"
}

run_one() {
  local script=$1 dir=$OUT/$1
  rm -rf "$dir"
  mkdir -p "$dir/data"
  printf '{"graphics": {"preset": "custom", "base": "low", "radius": 6}}\n' >"$dir/settings.json"
  local port
  port=$(free_port)
  "$SERVER" --world "$dir/world" --worldgen terrain-v5 --seed 42 --bind "127.0.0.1:$port" --status off \
    --exit-after $((SECONDS_EACH + 120)) >"$dir/server.log" 2>&1 &
  local server=$!
  local status=0
  # The scripts' pace is the client's fixed ticks, which a slow frame holds back: a small window
  # without what the scripts do not look at. Mesa's software renderer takes a thread per core
  # unless told; runs side by side share them. The data folder must be absolute to be used.
  LP_NUM_THREADS=${LP_NUM_THREADS:-2} XDG_DATA_HOME="$dir/data" xvfb-run -a -s "-screen 0 320x180x24" \
    "$CLIENT" --connect "127.0.0.1:$port" --name "$script" --settings "$dir/settings.json" --resolution 320x180 \
    --disable shadows,lod,clouds,foliage \
    --autopilot "$script" --seed 42 --exit-after "$SECONDS_EACH" >"$dir/client.log" 2>&1 || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  local sent acked timeouts verdict=pass why=""
  sent=$(stat_of "$dir/client.log" edits_sent)
  acked=$(stat_of "$dir/client.log" edits_acked)
  timeouts=$(stat_of "$dir/client.log" edit_timeouts)
  if [ "$status" -ne 0 ]; then
    verdict=FAIL why="exit $status"
  elif [ -z "$sent" ] || [ -z "$acked" ] || [ -z "$timeouts" ]; then
    verdict=FAIL why="no client stats line"
  elif [ "$timeouts" -ne 0 ]; then
    verdict=FAIL why="$timeouts edits timed out"
  elif [ "$sent" -eq 0 ] && [[ " river boat " != *" $script "* ]]; then
    verdict=FAIL why="no edits sent"
  elif [ $((sent - acked)) -gt $IN_FLIGHT ]; then
    verdict=FAIL why="$((sent - acked)) of $sent edits unanswered"
  fi
  printf '%s\t%s\tstatus=%s\tedits_sent=%s\tedits_acked=%s\tedit_timeouts=%s\t%s\n' \
    "$script" "$verdict" "$status" "${sent:-?}" "${acked:-?}" "${timeouts:-?}" "$why" >"$dir/verdict.txt"
  cat "$dir/verdict.txt"
}

# A client of the fire watch pair: ROLE, its folder, the server's port, its seconds, more options.
# The fire effects stay on (the far client counts what they draw), the rest is left out.
run_firewatch_client() {
  local role=$1 dir=$2 port=$3 seconds=$4
  shift 4
  mkdir -p "$dir/data"
  printf '{"graphics": {"preset": "custom", "base": "low", "radius": 6}}\n' >"$dir/settings.json"
  LP_NUM_THREADS=${LP_NUM_THREADS:-2} XDG_DATA_HOME="$dir/data" xvfb-run -a -s "-screen 0 320x180x24" \
    "$CLIENT" --connect "127.0.0.1:$port" --name "$role" --settings "$dir/settings.json" --resolution 320x180 \
    --preset raster-low --disable shadows,lod,clouds,foliage,ssao,bloom,shafts,taa,water,waves,weather,storm-towers,creatures \
    --autopilot firewatch --firewatch-role "$role" --firewatch-out "$dir/fire.json" --seed 42 \
    --exit-after "$seconds" "$@" >"$dir/client.log" 2>&1
}

# The value of "key": in the report as the log has it (on one line): a number, a word or a list.
report_of() {
  grep -o "firewatch: wrote .*" "$1" | tail -n 1 | grep -o "\"$2\":\(\[[^]]*\]\|[^,}]*\)" | head -n 1 | cut -d: -f2-
}

run_firewatch() {
  local dir=$OUT/firewatch
  rm -rf "$dir"
  mkdir -p "$dir/far" "$dir/watch"
  # The flight out takes two minutes or so, the listing and the capture a few seconds more; the
  # watcher has no end of its own. The far client ends itself once its watch is over, which runs
  # on the app clock that slow frames hold back (five minutes and more): its limit only stops a
  # run gone wrong.
  local watch_seconds=$(( SECONDS_EACH > 480 ? SECONDS_EACH : 480 ))
  local far_seconds=$(( 3 * watch_seconds ))
  local port
  port=$(free_port)
  "$SERVER" --world "$dir/world" --worldgen terrain-v5 --seed 42 --bind "127.0.0.1:$port" --status off \
    --exit-after $((far_seconds + 120)) >"$dir/server.log" 2>&1 &
  local server=$!
  local far_status=0 watch_status=0
  run_firewatch_client far "$dir/far" "$port" "$far_seconds" --sound-log "$dir/far/sound.jsonl" &
  local far=$!
  run_firewatch_client watch "$dir/watch" "$port" "$watch_seconds" || watch_status=$?
  wait "$far" || far_status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  local verdict=pass why="" checks missed
  checks=$(report_of "$dir/far/client.log" pass)
  if ! grep -q "firewatch: lit " "$dir/far/client.log"; then
    verdict=FAIL why="the far client never lit its tree"
  elif ! grep -q '"watched": true' "$dir/far/fire.json" 2>/dev/null; then
    verdict=FAIL why="the far client's watch did not run its 120 s"
  elif [ "$far_status" -ne 0 ]; then
    verdict=FAIL why="far client exit $far_status"
  elif [ "$watch_status" -ne 0 ]; then
    verdict=FAIL why="watcher exit $watch_status"
  elif [ ! -s "$dir/watch/fire.png" ]; then
    verdict=FAIL why="no capture beside the watcher's report"
  fi
  missed=$(grep -o '"name":"[a-z_0-9]*","ok":false' "$dir/far/client.log" | cut -d'"' -f4 | sort -u | paste -sd, -)
  printf '%s\t%s\tfar_status=%s\tfar_checks_pass=%s\tfar_checks_missed=%s\tfar_failed=%s\twatch_status=%s\tfar_fires_msgs=%s\t%s\n' \
    firewatch "$verdict" "$far_status" "${checks:-?}" "${missed:--}" "$(report_of "$dir/far/client.log" failed)" "$watch_status" \
    "$(report_of "$dir/watch/client.log" far_fires_msgs)" "$why" >"$dir/verdict.txt"
  cat "$dir/verdict.txt"
}

# The light watch's runs: the watch ends the client itself on its first note (exit 1), else the
# run ends at its time and the report is judged.
run_light() {
  local script=$1 dir=$OUT/$1
  rm -rf "$dir"
  mkdir -p "$dir/data"
  printf '{"graphics": {"preset": "custom", "base": "low", "radius": 4}}\n' >"$dir/settings.json"
  local gen seed at res key seconds=$SECONDS_EACH threads=2
  local view=(--disable shadows,lod,foliage,clouds)
  if [ "$script" = torchlight ]; then
    gen=terrain-v1 seed=2 at=night res=640x360 key=reach_m
  else
    gen=terrain-v5 seed=42 at=noon res=1280x720 key=relief_contrast
    # Its far view is drawn as it is measured: four rasteriser threads keep it near 8 frames a second.
    view=(--preset raster-low --disable shadows,foliage,clouds,ssao,waves)
    threads=4
    [ "$seconds" -ge 600 ] || seconds=600
  fi
  local port
  port=$(free_port)
  "$SERVER" --world "$dir/world" --worldgen "$gen" --seed "$seed" --weather off --admin-policy token \
    --bind "127.0.0.1:$port" --status off --exit-after $((seconds + 120)) >"$dir/server.log" 2>&1 &
  local server=$!
  # The token file appears as the server starts listening.
  local waited=0
  while [ ! -s "$dir/world/admin.token" ] && [ "$waited" -lt 600 ] && kill -0 "$server" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local status=0
  LP_NUM_THREADS=${LP_NUM_THREADS:-$threads} XDG_DATA_HOME="$dir/data" xvfb-run -a -s "-screen 0 ${res}x24" \
    "$CLIENT" --connect "127.0.0.1:$port" --name "$script" --settings "$dir/settings.json" --resolution "$res" \
    "${view[@]}" --admin-token-file "$dir/world/admin.token" --autopilot "$script" --lightwatch-at "$at" \
    --lightwatch-out "$dir/light.json" --exit-after "$seconds" >"$dir/client.log" 2>&1 || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  local verdict=pass why="" figure
  figure=$(python3 - "$dir/light.json" "$key" <<'PY' 2>/dev/null
import json, sys
r = json.load(open(sys.argv[1]))
v = r.get(sys.argv[2])
if r.get("failed") or not isinstance(v, (int, float)):
    print("failed: " + "; ".join(r.get("failed") or ["no " + sys.argv[2]]))
else:
    print(f"{sys.argv[2]}={v:.4f} samples={r.get('samples')}" + (f" relief_tiles={r['relief_tiles']}" if "relief_tiles" in r else ""))
PY
) || figure="no report"
  if [ "$status" -ne 0 ]; then
    verdict=FAIL why="exit $status"
  elif [[ "$figure" != "$key="* ]]; then
    verdict=FAIL
  fi
  printf '%s\t%s\tstatus=%s\t%s\t%s\n' "$script" "$verdict" "$status" "$figure" "$why" >"$dir/verdict.txt"
  cat "$dir/verdict.txt"
}

echo "nightly: ${#SCRIPTS[@]} scripts, ${SECONDS_EACH} s each, ${AT_ONCE} at once"
running=0
for script in "${SCRIPTS[@]}"; do
  if [ "$script" = firewatch ]; then
    run_firewatch &
  elif [ "$script" = torchlight ] || [ "$script" = overlook ]; then
    run_light "$script" &
  else
    run_one "$script" &
  fi
  running=$((running + 1))
  if [ "$running" -ge "$AT_ONCE" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

: >"$OUT/summary.txt"
failed=0
for script in "${SCRIPTS[@]}"; do
  if [ -f "$OUT/$script/verdict.txt" ]; then
    cat "$OUT/$script/verdict.txt" >>"$OUT/summary.txt"
    grep -q $'\tpass\t' "$OUT/$script/verdict.txt" || failed=$((failed + 1))
  else
    printf '%s\tFAIL\tno verdict\n' "$script" >>"$OUT/summary.txt"
    failed=$((failed + 1))
  fi
done
echo "nightly: $((${#SCRIPTS[@]} - failed)) of ${#SCRIPTS[@]} passed (build/nightly/summary.txt)"
[ "$failed" -eq 0 ]
