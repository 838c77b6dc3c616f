#pragma once
// The reach network in level.json: what a save writes of it (records, owed and edited columns,
// the river net mass and the ledger), and the network rebuilt from it when the world opens.
#include <map>
#include <span>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/persistence/level.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// The piece tables of the ready records a world open restores, built on `pool` in batches of
// 16. A failed build is logged and its keys asked for once more, a batch at a time here; the
// keys of a batch that fails again get no table, and the restore drops their records with
// their water booked as retired.
std::map<ReachKey, voxel_core::fluid::ReachTable> world_open_tables(ReachTableStats& stats, engine::TaskPool* pool,
                                                                   std::span<const ReachKey> keys,
                                                                   const PieceTableBuilder& build);

void fill_level_reaches(const ReachWorld& reaches, const TableJobs& jobs, std::uint64_t tick,
                        persistence::LevelValues& values);

// Builds the network from the stored sections, logging the restore's lines. A section that
// cannot be read was refused with level.json already; what is left are entries that do not fit
// this world, dropped with their lines and their mass booked retired.
// The tables of ready records are built on `pool` (none: here). Every restored reach whose
// stage is not 0 is registered at once, as a stage move would be.
void restore_level_reaches(FluidSim& fluid, world::World& world, const persistence::LevelValues& stored,
                           engine::TaskPool* pool = nullptr);

}  // namespace server::fluids
