#pragma once
// The structural collapse of one tick: the cells left open by removed blocks are served one
// 4-cube region at a time by a support search around them; what a finished search finds
// detached is cut at once, a search that runs out of budget goes on as a pending search.
#include <cstdint>
#include <string_view>

#include "engine/world.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"

namespace server::destruction {

inline constexpr std::uint32_t COLLAPSE_SEARCH_BUDGET = 16384;
inline constexpr std::uint32_t COLLAPSE_TICK_UNITS = 1024;

// The cell is loaded and open, and a face neighbour is solid (unloaded reads as solid) and held
// by no falling group.
bool needs_support_check(const world::World& world, const voxel_core::structure::Landing& landing, BlockPos cell);

// The system; it keeps its own workspace between ticks.
class StructuralCollapse {
public:
    void operator()(engine::World& world);

private:
    SupportGrid workspace_;
};

// The solid cells around the open cells that stand above the terrain, sorted by (y, x, z).
std::vector<BlockPos> seeds_around(const world::World& world, const std::vector<BlockPos>& open);

// One tick without the jobs and the tick's closing counts: the queued-cell pass and the
// touched-cell loop; returns the units the loop used. Split out of the system for the harness
// tests and the benchmarks. `fluid`, when given, is the water the cut pieces may hang over.
std::uint32_t serve_touched_cells(world::World& world, world::ChunkChanges& changes, StructuralState& state,
                                  SupportGrid& workspace, std::uint64_t now, const fluids::FluidSim* fluid = nullptr);

}  // namespace server::destruction
