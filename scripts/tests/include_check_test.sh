#!/usr/bin/env bash
# The include check takes each include for the file the compiler reads, so a relative, bracketed
# or dotted name breaks the layering exactly as the full name would; code that builds into a
# library includes no test folder's file, and the client's top holds no header. Each case is a
# small source tree of its own, checked by a copy of the script.
# usage: scripts/tests/include_check_test.sh (from anywhere; writes only below a fresh mktemp -d)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What every tree holds and passes with: pause/ includes play/ (never the other way round), a
# GPU test and the unit tests share play/'s test support, which includes a test helper, and
# system, generated and same-folder headers come in both spellings; the server's plugin table
# names its own header and a plugin's by a relative name.
base_tree=(
  'base/tests/waits.hpp=#pragma once'
  'game/game.hpp=#pragma once'
  'game/net/link.hpp=#pragma once'
  'server/app.hpp=#pragma once\nstruct ServerPlugin {};'
  'server/chat/chat.hpp=#pragma once\nstruct ChatPlugin {};'
  'server/app.cpp=#include "app.hpp"\n#include "server/app.hpp"\n#include "chat/chat.hpp"'
  'game/testing/harness.hpp=#pragma once\n#include <base/tests/waits.hpp>\n#include "game/game.hpp"'
  'client/main.cpp=#include <vector>\n#include "test_paths.hpp"\n#include "client/pause/pause.hpp"'
  'client/play/play.hpp=#pragma once'
  'client/play/play.cpp=#include "play.hpp"\n#include "game/game.hpp"'
  'client/play/testing/play_app.hpp=#pragma once\n#include "base/tests/waits.hpp"\n#include "../play.hpp"'
  'client/pause/pause.hpp=#pragma once\n#include "../play/play.hpp"'
  'client/pause/gpu_tests/pause_gpu_test.cpp=#include "client/pause/pause.hpp"\n#include "client/play/testing/play_app.hpp"'
  'client/tests/helper.hpp=#pragma once'
  'client/tests/pause_test.cpp=#include "helper.hpp"\n#include "client/pause/pause.hpp"\n#include "../play/testing/play_app.hpp"'
)

source "$repo/scripts/tests/verdict.sh"
n=0
# status | name | expected output fragment | FILE=TEXT... laid over the common tree
expect() {
  local code=$1 name=$2 want=$3
  shift 3
  n=$((n + 1))
  local dir="$work/$n"
  mkdir -p "$dir/scripts"
  cp "$repo/scripts/check_includes.py" "$dir/scripts/"
  echo 'set(TZN_LIBRARIES base game renderer server client tools)' > "$dir/CMakeLists.txt"
  local spec file
  for spec in "${base_tree[@]}" "$@"; do
    file="$dir/src/${spec%%=*}"
    mkdir -p "$(dirname "$file")"
    printf '%b\n' "${spec#*=}" > "$file"
  done
  local out status
  out=$(python3 "$dir/scripts/check_includes.py" 2>&1)
  status=$?
  verdict "$name" "$(mismatch "$status" "$code" "$out" "$want")" "$out" 8
}

cycle="folders that include each other: client/pause/, client/play/"
play_to_pause="client/play/back.cpp:1: includes client/pause/pause.hpp"
expect 0 "the common tree" ""
expect 1 "a cycle through the full name" "$play_to_pause" 'client/play/back.cpp=#include "client/pause/pause.hpp"'
expect 1 "a cycle through a relative name" "$play_to_pause, written \"../pause/pause.hpp\"" \
  'client/play/back.cpp=#include "../pause/pause.hpp"'
expect 1 "a cycle through a bracketed name" "$play_to_pause, written <client/pause/pause.hpp>" \
  'client/play/back.cpp=#include <client/pause/pause.hpp>'
expect 1 "a cycle through a dotted full name" "$cycle" 'client/play/back.cpp=#include "client/play/../pause/pause.hpp"'
expect 1 "a cycle through a name found beside the file" \
  'game/net/link.hpp:2: includes game/game.hpp, written "../game.hpp"' \
  'game/net/link.hpp=#pragma once\n#include "../game.hpp"' 'game/game.cpp=#include "net/link.hpp"'
expect 1 "a GPU test's relative name into the tests that include its folder" \
  'client/play/gpu_tests/play_gpu_test.cpp:1: includes client/tests/helper.hpp, written "../../tests/helper.hpp"' \
  'client/play/gpu_tests/play_gpu_test.cpp=#include "../../tests/helper.hpp"'
expect 1 "a library after it by a relative name" "base includes game, which comes after it" \
  'base/late.cpp=#include "../game/game.hpp"'
expect 1 "library code including a test helper" "game/net/wait.cpp:1: code of a library or program includes test code" \
  'game/net/wait.cpp=#include "base/tests/waits.hpp"'
expect 1 "a header at the client's top" "client/glue.hpp: a header at the top of client/" 'client/glue.hpp=#pragma once'
expect 1 "a cycle between two folders of one folder" \
  "client/pause: folders that include each other: client/pause/menu/, client/pause/photo/" \
  'client/pause/menu/menu.hpp=#pragma once\n#include "../photo/photo.hpp"' \
  'client/pause/photo/photo.hpp=#pragma once\n#include "client/pause/menu/menu.hpp"'
expect 1 "a program including another" "server/boot.cpp:1: server includes the program client" \
  'server/boot.cpp=#include "client/play/play.hpp"'
expect 1 "the server including a client-side library" "the server includes the client-side library renderer" \
  'renderer/gl.hpp=#pragma once' 'server/draw.cpp=#include <renderer/gl.hpp>'
expect 1 "a library including a build-time program" "game includes tools, which nothing includes" \
  'tools/bake.hpp=#pragma once' 'game/bake_use.cpp=#include "tools/bake.hpp"'
expect 1 "the plugin table including what declares no plugin, by a relative name" \
  'server/app.cpp:2: the plugin table includes server/tick/tick.hpp, written "tick/tick.hpp", which declares no plugin' \
  'server/tick/tick.hpp=#pragma once' 'server/app.cpp=#include "app.hpp"\n#include "tick/tick.hpp"'
expect 1 "a snippet a build step compiles" "base/tests/snippet.inc:1: base includes game" \
  'base/tests/snippet.inc=#include "game/game.hpp"'

tally
