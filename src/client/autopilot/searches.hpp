#pragma once
// Searches of the loaded world near the player: each reads the mirror through the probes and
// answers an edit the player could make, or a place. Boxes are visited layer by layer, then x,
// then z, each ascending; the first cell that qualifies wins unless said otherwise.
#include <optional>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/probes.hpp"

namespace client::autopilot {

// One layer (base y + dy) of a box: the first burning cell without water that a pour can reach.
std::optional<ScriptEdit> douse_in_layer(const ScriptContext& ctx, voxel_core::BlockPos base, std::int32_t dy, Range xs,
                                         Range zs);

// One layer of a box: the first log a break can reach.
std::optional<ScriptEdit> first_log_break(const ScriptContext& ctx, voxel_core::BlockPos base, std::int32_t dy, Range xs,
                                          Range zs);

// Over layers dys of a box: the first reachable log, then any later one strictly nearer (cell
// centre to `target`, squared) takes its place; on equal distance the earlier stays.
std::optional<ScriptEdit> nearest_log_break(const ScriptContext& ctx, voxel_core::BlockPos base, Range dys, Range xs,
                                            Range zs, Vec3 target);

struct LogCount {
    std::uint64_t count = 0;
    std::int32_t height_sum = 0;
};
// An ignite of a leaf cell's open face (up, +x, -x, +z, -z; never below) that the player can
// reach; none when the cell holds no leaves or no face is loaded air in reach.
std::optional<ScriptEdit> leaf_fire_face(const ScriptContext& ctx, voxel_core::BlockPos cell);
// The first such ignite round the eye cell: layers +6 down to -6, then x, then z from -6 to 6.
std::optional<ScriptEdit> find_leaf_fire(const ScriptContext& ctx, voxel_core::BlockPos eye);

// The logs of loaded chunks in one layer of a box, added to `into`.
void count_logs(const game::mirror::ClientWorld& world, voxel_core::BlockPos base, std::int32_t dy, Range xs, Range zs,
                LogCount& into);

// The nearest tree round (cx, cz) on rings 0 to 96: a leafy top over a trunk standing on solid
// ground, not handled lately, with a stand column 4 blocks off whose top lies 1 to 4 below the
// trunk's base. Found: sets the site and the stand and enters Approach; none from Pick: Seek.
void find_tree_near(ScriptState& state, const game::mirror::ClientWorld& world, float cx, float cz);

// Whether a site is among the trees handled lately; appends one, dropping the oldest of 8.
bool recent_tree(const ScriptState& state, voxel_core::BlockPos site);
void push_tree(ScriptState& state, voxel_core::BlockPos site);

}  // namespace client::autopilot
