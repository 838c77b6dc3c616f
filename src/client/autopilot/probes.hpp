#pragma once
// What a script sees of the world through the client's mirror, and the check that keeps its
// edits to those a player could make by hand. Nothing here allocates.
#include <cstdint>
#include <optional>

#include "client/autopilot/script_state.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"

namespace client::autopilot {

inline constexpr float EYE_HEIGHT = 1.62f;
inline constexpr float REACH_M = 5.0f;
inline constexpr std::uint32_t EDIT_GIVE_UP_TICKS = 320;

// One tick's view: the mirror, the spawn point and the predicted own player.
struct ScriptContext {
    const game::mirror::ClientWorld* world = nullptr;
    Vec3 spawn;
    Vec3 pos;
    Vec3 vel;
    bool grounded = false;
    bool flying = false;
    bool in_water = false;
    bool in_boat = false;
    // Where the long site searches run; without one they run in the tick.
    engine::TaskPool* search_pool = nullptr;
};

// The topmost solid block of a column from the solid masks; none when a chunk from the top
// layer down to the surface is not loaded, or the column holds nothing solid.
std::optional<std::int32_t> script_world_probe(const game::mirror::ClientWorld& world, std::int32_t x, std::int32_t z);

// Whether one of the three cells above the head, under any corner of the body, is solid (a
// chunk not loaded counts solid).
bool roofed_at(const game::mirror::ClientWorld& world, Vec3 feet);

// The body box grown by 0.7 m on every side touches the cell.
bool body_overlaps_cell(Vec3 feet, voxel_core::BlockPos cell);

// The distance from a point to the nearest point of a cell's box.
float distance_to_cell(Vec3 p, voxel_core::BlockPos cell);

// The request on the cell when the player could make it from where it stands; none otherwise.
std::optional<ScriptEdit> emit_edit(const ScriptContext& ctx, voxel_core::BlockPos cell, const ScriptEdit& request);

// One step of a list of cells worked through every fourth tick, retried for up to 320 ticks.
std::optional<ScriptEdit> paced_edit(ScriptState& state, const ScriptContext& ctx, voxel_core::BlockPos cell,
                                     const ScriptEdit& request, std::uint64_t limit);

// Requests as the scripts build them.
ScriptEdit set_request(std::uint16_t block);
ScriptEdit tool_request(std::uint8_t op);

}  // namespace client::autopilot
