#pragma once
// The current of river water in cells. Materialised river water is stepped cell by cell, which
// gives it no current of its own: its wet river columns flow with the river's steady current
// (the generator's face flows over the column's water), as the generated river did before it
// became cells.
#include <set>
#include <vector>

#include "server/fluids/state/currents.hpp"
#include "server/fluids/state/flow_cache.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::fluid {
class FluidWorld;
}

namespace server::world {
class World;
}

namespace server::fluids {

// The current of a column holding `mass` whose faces carry the given river flows: each face's
// flow over half the water of the two columns beside it, the column's own mass taken for both.
std::pair<std::int32_t, std::int32_t> river_column_current(std::int64_t mass, std::int32_t east, std::int32_t west,
                                                           std::int32_t south, std::int32_t north);

// The river columns of the materialised chunks whose water surface lies in them and that the
// surface tiles do not hold, with their currents. Only the flow cache changes: it keeps the
// chunk columns' river flows it computed.
std::vector<ChunkCurrents> river_currents(RiverFlowCache& flows, const std::set<voxel_core::ChunkPos>& generated,
                                          const voxel_core::fluid::FluidWorld& cells,
                                          const voxel_core::fluid::surface::SurfaceTiles& tiles,
                                          const world::World& world);

}  // namespace server::fluids
