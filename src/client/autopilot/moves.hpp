#pragma once
// The movements several script stages share: facing, the walk and fly-to rules, stage entry,
// paced building, picking a site near the spawn point and getting there, and the build
// script's choice of an edit.
#include <cstdint>
#include <optional>
#include <span>

#include "client/autopilot/probes.hpp"
#include "client/autopilot/script_state.hpp"

namespace client::autopilot {

// The yaw that faces a point at offset (dx, dz): 0 looks along -z; in [-pi, pi).
float yaw_toward(float dx, float dz);
float yaw_from_to(Vec3 from, float x, float z);
float horizontal_distance(Vec3 p, float x, float z);

// The idle frame: yaw 0, pitch 0, speed 106, nothing held.
ScriptOutput idle_frame();

// Enters a stage: its tick, step and the stuck and soak bookkeeping start again.
void enter_stage(ScriptState& state, ScriptStage stage);

// The walk rule toward (x, z): forward, pitch `look_pitch`, jump once stuck for 32 ticks.
void walk_rule(ScriptOutput& out, const ScriptState& state, const ScriptContext& ctx, float x, float z);

// The fly-to rule: cruise 30 m over the ground, come down to it within 1.5 m; true once arrived.
bool fly_to(ScriptOutput& out, const ScriptContext& ctx, float x, float z);

// Faces `at` from where the player stands, with pitch `look_pitch` and nothing held.
void stand_facing(ScriptOutput& out, const ScriptState& state, const ScriptContext& ctx, float x, float z);

struct BuildCell {
    voxel_core::BlockPos cell;
    std::uint16_t block = 0;  // the block a set writes
    std::uint8_t op = OP_SET;
};

// Paced building: on every fourth tick of the stage the next cell of the list (`cell_at(step)`)
// goes through `emit_edit`, and the step advances whether or not the edit was made. True once
// the last cell was issued.
template <typename CellAt>
bool paced_build(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, std::uint64_t count, CellAt&& cell_at) {
    if (s.step >= count) return true;
    if ((s.tick - s.stage_tick) % 4 != 0) return false;
    const BuildCell c = cell_at(s.step);
    out.edit = emit_edit(ctx, c.cell, c.op == OP_SET ? set_request(c.block) : tool_request(c.op));
    ++s.step;
    return s.step >= count;
}

struct Range {
    std::int32_t lo = 0;
    std::int32_t hi = 0;  // inclusive; hi < lo is empty
};

// Draws a column around spawn + `spawn_offset` and takes it as the site when its footprint is
// dry and flat (or only dry, after 320 ticks); enters Walk. The frame is idle.
void pick_site(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx, float radius, Range xs, Range zs);
// How close to the site's centre a walk arrives. The player stops where it arrives, and the
// structures are laid out for reach from the centre: 0.4 m short on the approach side, tnt's far
// plank column and wreck's far roof corner lie beyond the 5 m reach.
inline constexpr float SITE_ARRIVAL_M = 0.1f;

// Walks to the site's centre; on the ground within SITE_ARRIVAL_M of it enters `next`.
void walk_to_site(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx, ScriptStage next);
// Flies to a site more than 20 m away, walks the rest, climbs over what blocks the walk.
void travel_to_site(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx, ScriptStage next);
// Toward the tree stand: over 1.5 m away at 30 m over the ground, then down onto it; true on
// arrival (below the stand's height + 1.5 and within 0.5 m).
bool go_to_stand(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
// The build script's edit of a tick: a direct break 20 m away now and then, else a break or a
// placement on the ground the player looks down at.
std::optional<ScriptEdit> build_edit_pick(ScriptState& state, const ScriptContext& ctx);

// The herd watch's flight and landing. `follow_herd` flies away from the herd until it is the
// species' distance off (100 m for deer, 60 for a fox) or lost, then lands; `hold_over_herd`
// comes down facing the herd and, on the ground, records the first landing and picks the watch.
void follow_herd(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
void hold_over_herd(ScriptOutput& out, ScriptState& state, const ScriptContext& ctx);
// Waypoint n of the herd search's square spiral around the spawn point.
Xz herd_waypoint(Vec3 spawn, std::uint32_t n);

// A stage outside the running script's set is a program fault: stops naming both.
[[noreturn]] void stage_fault(const ScriptState& state);

}  // namespace client::autopilot
