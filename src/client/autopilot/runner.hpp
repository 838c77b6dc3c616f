#pragma once
// The script driver: once a fixed tick, between the own player's reconciliation and the input
// recording, the running script decides the tick's input and at most one edit.
#include "client/autopilot/probes.hpp"
#include "client/autopilot/script_state.hpp"
#include "engine/app.hpp"
#include "game/client_net/input.hpp"
#include "engine/world.hpp"

namespace client::autopilot {

inline constexpr std::string_view RUN_SCRIPTS_SYSTEM = "client::autopilot::run_scripts_system";

// Whether slot 0 of a kind runs a script that exists (the other scripts are refused at start).
bool script_built(ScriptKind kind);

// One tick: the shared bookkeeping, the travel pre-stage, then the script's own step.
void run_script_stage(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The herd watch's creature statistics, refreshed every tick before its step: cleared, one
// call a mirrored creature (species, x, z), then the followed species' mean becomes the herd
// centre when it has a count.
void reset_herd_stats(ScriptState& state);
void count_herd_creature(ScriptState& state, std::uint16_t species, float x, float z, Vec3 player);
void finish_herd_stats(ScriptState& state);

// The fixed-step system: does nothing until the spawn, the predicted player and the loaded
// world are there; writes the input source and sends the tick's edit.
void run_scripts_system(engine::World& world);

// The tick's input as the input source takes it, unchanged.
void copy_script_input(const ScriptOutput& out, game::client_net::InputSource& source);

// Sends a tick's edit: a direct set straight into the mirror (within the world's heights, a
// loaded chunk and the known block ids), anything else through the edit prediction; counts the
// direct sets and the tool edits that were sent.
void apply_script_edit(engine::World& world, const ScriptOutput& out, ScriptState& state);

// Inserts the state and registers the driver in the fixed step.
void add_script_driver(engine::App& app, ScriptState state);

}  // namespace client::autopilot
