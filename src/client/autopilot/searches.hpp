#pragma once
// Searches of the loaded world near the player: each reads the mirror through the probes and
// answers an edit the player could make, or a place. Boxes are visited layer by layer, then x,
// then z, each ascending; the first cell that qualifies wins unless said otherwise.
#include <optional>
#include <span>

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

struct ColumnOffset {
    std::int32_t dx = 0;
    std::int32_t dz = 0;
};

// Offset s (0 to 14) of the sea inlet from its shore column, along its direction (`along`) and
// across it: the 3 x 3 basin 7 to 9 m inland first, then the channel from 6 m back to 1 m.
struct InletStep {
    std::int32_t along = 0;
    std::int32_t across = 0;
};
InletStep inlet_step(std::int32_t s);

// The first column of the offsets round (cx, cz) with a water surface between y - 12 and y + 1:
// a cell fuller than 7 under one without water. Answers that column's centre.
std::optional<Xz> water_surface_near(const game::mirror::ClientWorld& world, std::int32_t cx, std::int32_t cz,
                                     std::span<const ColumnOffset> offsets, std::int32_t y);
// The same over the square ring at distance n (1 to 24): for b from -n to n the offsets (b, -n),
// (b, n), (-n, b), (n, b), corners twice.
std::optional<Xz> water_surface_ring(const game::mirror::ClientWorld& world, std::int32_t cx, std::int32_t cz,
                                     std::int32_t n, std::int32_t y);

// The nearest sea shore to (cx, cz) with land behind it for an inlet: a generated sea cell at
// y 62 beside one that is not, with the 15 inlet cells one way (+x, -x, +z, -z in that order)
// solid at 62 under tops no higher than 64, kept 20 m from `last_sea_site`. Loaded layer-1
// chunks are searched nearest first (then by x, then z) until none nearer can hold a better
// site; on equal distance the first column met stays. Found: sets the site and `sea_dir` and
// enters Approach; none from Pick: Seek.
void find_launch_site(ScriptState& state, const game::mirror::ClientWorld& world, float cx, float cz);

}  // namespace client::autopilot
