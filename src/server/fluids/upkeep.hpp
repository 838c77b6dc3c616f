#pragma once
// Keeps the surface tiles and their ownership records in step with the fluid chunks before the
// surface jobs run: ghost resets, re-resolved columns, listed and unlisted chunk columns, ageing
// of the settled marks, the budgeted own pass from its cursor, far tiles and empty tiles.
#include "server/fluids/fluid_world.hpp"
#include "server/fluids/openings.hpp"
#include "server/world/columns.hpp"

namespace server::fluids {

// Clears the settled marks of tiles that are awake, stepped or changed, and of each tile once
// every 16 ticks (spread by position).
void age_settled_marks(FluidWorld& fluid);

// One tick of the upkeep. The retries of generated column extensions come with the water bodies
// and are not run here.
void tile_upkeep(FluidWorld& fluid, const world::World& world, const RegionView& regions, const SimLevelOf& level_of);

}  // namespace server::fluids
