#pragma once
// The current of river water in cells. Materialised river water is stepped cell by cell, which
// gives it no current of its own: its wet river columns flow with the river's steady current
// (the generator's face flows over the column's water), as the generated river did before it
// became cells.
#include <vector>

#include "server/fluids/state/currents.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// The current of a column holding `mass` whose faces carry the given river flows: each face's
// flow over half the water of the two columns beside it, the column's own mass taken for both.
std::pair<std::int32_t, std::int32_t> river_column_current(std::int64_t mass, std::int32_t east, std::int32_t west,
                                                           std::int32_t south, std::int32_t north);

// The river columns of the materialised chunks whose water surface lies in them and that the
// surface tiles do not hold, with their currents.
std::vector<ChunkCurrents> river_currents(FluidSim& fluid, const world::World& world);

}  // namespace server::fluids
