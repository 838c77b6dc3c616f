#pragma once
// Calm chunks keep their water in the compact cell store; a chunk about to be stepped, or next
// to one, is made dense again first. Empty chunks with no wet neighbour are freed, unless they
// hold materialised generated water.
#include <set>
#include <span>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

// Makes the compact chunks the prepare pass woke (`wake_chunks`, each in the map) dense again
// before the cell step reads them, their published rows kept.
void decode_woken_chunks(CompactionState& compaction, voxel_core::fluid::FluidWorld& cells);

// What compaction changes (its accounts, the stored chunks, the marks of freed ones) and reads
// (the schedule's calm and empty lists, the devices and the tiles that keep a chunk dense, the
// chunks holding materialised generated water, which are never freed).
struct CompactView {
    CompactionState& compaction;
    voxel_core::fluid::FluidWorld& cells;
    FluidWire& wire;
    const ScheduleState& schedule;
    const DeviceRegistry& devices;
    const voxel_core::fluid::surface::SurfaceTiles& tiles;
    const std::set<ChunkPos>& sea_chunks;
    const std::set<ChunkPos>& generated_chunks;
};

// Compacts the tick's calm chunks, encoding them on the pool (null: here), and frees the
// tick's isolated empty ones.
void compact_calm_chunks(CompactView view, engine::TaskPool* pool);

}  // namespace server::fluids
