#pragma once
// Keeps the surface tiles and their ownership records in step with the fluid chunks before the
// surface jobs run: column extensions of generated water, ghost resets, re-resolved columns, listed and unlisted chunk columns, ageing
// of the settled marks, the budgeted own pass from its cursor, far tiles and empty tiles.
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/world/columns.hpp"

namespace server::fluids {

// Clears the settled marks of tiles that are awake, stepped or changed, and of each tile once
// every 16 ticks (spread by position).
void age_settled_marks(TileUpkeep& upkeep, voxel_core::fluid::surface::SurfaceOwnState& surface,
                       const voxel_core::fluid::surface::SurfaceTiles& tiles, const voxel_core::fluid::FluidWorld& cells);

// Generated water of the chunk column (x, z) that reaches the top of its highest generated
// chunk, or the floor of its lowest, needs the chunk beyond as a fluid chunk too: opens it when it
// is loaded. False while such a chunk did not open (the column is tried again later).
bool generated_column_extend(voxel_core::fluid::FluidWorld& cells, const std::set<ChunkPos>& generated,
                             const world::World& world, std::int32_t x, std::int32_t z);

// Lists for a tile reset the column of every chunk laid from generated water since the last
// call: its tile's ghost columns stood for that water, which its cells hold now.
void list_tile_resets(TileUpkeep& upkeep, const std::set<ChunkPos>& generated_chunks);

// What the upkeep keeps in step: its own lists, the cells and the tiles, the ownership records,
// the generated chunks it reads, and the cells the openings booked for their column's ownership.
struct UpkeepView {
    TileUpkeep& upkeep;
    voxel_core::fluid::FluidWorld& cells;
    voxel_core::fluid::surface::SurfaceTiles& tiles;
    voxel_core::fluid::surface::SurfaceOwnState& surface;
    const std::set<ChunkPos>& generated_chunks;
    std::vector<BlockPos>& own_column_requests;
};

// One tick of the upkeep: first at most 4 of the waiting column extensions, the longest-waiting
// first, then the ghost resets (a column whose extension fails waits in the retries).
void tile_upkeep(UpkeepView view, const world::World& world, const RegionView& regions, const SimLevelOf& level_of);

}  // namespace server::fluids
