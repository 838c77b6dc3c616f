#pragma once
// The scripts' own steps, one per kind, run once a tick by the runner.
#include "client/autopilot/probes.hpp"
#include "client/autopilot/script_state.hpp"

namespace client::autopilot {

using ScriptStep = void (*)(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The roaming scripts.
void run_walk(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_fly(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_build(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_explore(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The construction cycles.
void run_demolish(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_flood(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The destruction scripts.
void run_tnt(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_cannon(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_wreck(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_fire(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The tree feller.
void run_lumber(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The sea inlet dug, flooded, swum in and filled, site after site along the coast; and the boat
// ridden with the current, left and boarded again.
void run_sea(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_boat(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The water-body scripts: a swim down a river and the flight back, a dam built across a narrow
// river, watched and cleared, a lake's trench dug, watched and filled in.
void run_river(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_dam(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_drain(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The light-watch scripts.
void run_torchlight(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void run_overlook(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The herd watch's walk up to a herd of deer (or, by night, the wait and the fox).
void run_herdwatch(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);

// The weather watch's roles: stand, walk out of a shower, light a tree and back off, climb and
// glide, or face a storm; the watch hands it the wind, the rain at the feet and its facings.
void run_weatherwatch(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
// The facing against a wind vector: atan2(x, z), 0 without wind.
float upwind_facing(Xz wind);

// The walk script's target: the first of 16 drawn points within 150 m of the spawn that the
// straight line reaches without a rise of more than one block, else the last one drawn.
Xz pick_walk_target(ScriptState& state, const ScriptContext& ctx);

// The fly script's arc cosine (a polynomial, the same in every build).
float fly_acos(float c);

}  // namespace client::autopilot
