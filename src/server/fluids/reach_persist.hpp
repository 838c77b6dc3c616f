#pragma once
// The reach network in level.json: what a save writes of it (records, owed and edited columns,
// the river net mass and the ledger), and the network rebuilt from it when the world opens.
#include <map>

#include "server/fluids/fluid_world.hpp"
#include "server/persistence/level.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

void fill_level_reaches(const FluidWorld& fluid, persistence::LevelValues& values);

// Builds the network from the stored sections, logging the restore's lines. A section that
// cannot be read was refused with level.json already; what is left are entries that do not fit
// this world, dropped with their lines and their mass booked retired.
// The tables of ready records are built on `pool` (none: here).
void restore_level_reaches(FluidWorld& fluid, const world::World& world, const persistence::LevelValues& stored,
                           engine::TaskPool* pool = nullptr);

}  // namespace server::fluids
