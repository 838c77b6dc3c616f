#pragma once
// The surface solver inside the server's fluid tick: the tile upkeep and own pass while the tick
// is prepared, the kernel beside the cell steps, the interface and mirror passes after the apply,
// and the releases a block change makes around it.
#include <cstdint>

#include "base/json/value.hpp"
#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/surface/upkeep.hpp"
#include "server/fluids/wire/wire.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// The tile upkeep, when there is generated water or a tile to keep; its run time is the surface
// time. Without the server world (tests of the cell model alone) nothing is owned.
void surface_prepare(UpkeepView view, SolverState& solver, const world::World* world, const RegionView& regions,
                     const SimLevelOf& level_of);

// Takes the schedule's surface flag for this tick and flags the tile jobs; true when the kernel
// is to run.
bool surface_take_changed(ScheduleState& schedule, voxel_core::fluid::surface::SurfaceTiles& tiles, SolverState& solver);

// Both kernel passes over the flagged jobs and the swap of the next arrays. Reads and writes the
// tiles only, so it runs beside the cell steps.
void surface_kernel_job(voxel_core::fluid::surface::SurfaceTiles& tiles, engine::TaskPool* pool);

// After the apply: the interface and mirror passes, then the chunks the surface wrote publish
// their rows and get a new save snapshot.
void surface_finish(ChangedCells out, voxel_core::fluid::surface::SurfaceOwnState& surface,
                    voxel_core::fluid::surface::SurfaceTiles& tiles, SolverState& solver, engine::TaskPool* pool, bool stepped);

// A block changed at p: the owned columns around it go back to the cells.
void surface_block_changed(voxel_core::fluid::surface::SurfaceOwnState& surface, voxel_core::fluid::FluidWorld& cells,
                           voxel_core::fluid::surface::SurfaceTiles& tiles, BlockPos p);

// A chunk leaves the fluid world: the owned columns reaching into it are released.
void surface_chunk_leaving(voxel_core::fluid::surface::SurfaceOwnState& surface, voxel_core::fluid::FluidWorld& cells,
                           voxel_core::fluid::surface::SurfaceTiles& tiles, ChunkPos key);

// The chunk's blocked mask after its walls changed: its walls and the cells the surface owns.
void refresh_owned_walls(voxel_core::fluid::FluidChunk& chunk);

// A calm chunk an owned column reaches into is left dense.
bool surface_holds_chunk(const voxel_core::fluid::surface::SurfaceTiles& tiles, ChunkPos key);

// The `surface` object of the metrics section.
base::json::Value surface_section(const FluidSim& fluid);

}  // namespace server::fluids
