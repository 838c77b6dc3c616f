#pragma once
// How the rest of the server reaches the water: chunks entering and leaving the world, the
// tick's block writes and pours, and the save snapshots of chunks whose water changed.
#include <span>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/wire/wire.hpp"
#include "voxel_core/region.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

inline constexpr voxel_core::BlockId LAST_POURABLE_BLOCK = 47;

// A chunk's stored cells enter the fluid world: the mass is booked as poured, every row is to be
// published and, unless `skip_wake`, the wet cells are woken.
void install_loaded_fluid(voxel_core::fluid::FluidWorld& store, MassAccounts& mass, FluidWire& wire, ChunkPos key,
                          voxel_core::fluid::SolidMask walls, std::vector<std::uint16_t> cells, bool skip_wake);

// Installs the chunks the world loaded since the last call (their cells and devices) and drops
// the records of chunks it unloaded, booking their water.
void sync_loaded_chunks(FluidSim& fluid, const world::World& world);

// What block writes change: the cells and their marks, the devices, the displaced water's
// account, the chunks asked to open, and the surface's owned columns beside them.
struct BlockWriteView {
    ChangedCells out;
    DeviceRegistry& devices;
    MassAccounts& mass;
    std::vector<ChunkPos>& edit_requests;
    voxel_core::fluid::surface::SurfaceOwnState& surface;
    voxel_core::fluid::surface::SurfaceTiles& tiles;
};

// The fluid side of block writes: devices, walls, water a block filled, cells opened.
void apply_block_writes(BlockWriteView view, const voxel_core::fluid::FluidWorldChunks& world,
                        std::span<const BlockPos> cells);

// A player pours one full cell of water; false when nothing happened. The view's devices and
// edit requests are not touched.
bool pour_water(BlockWriteView view, const voxel_core::fluid::FluidWorldChunks& world, BlockPos cell);

// The cells a region write stores for the chunk: none when it holds no water.
voxel_core::RegionCells fluid_chunk_to_save(const voxel_core::fluid::FluidWorld& cells, ChunkPos key);

// Stale snapshots refreshed into the world's chunk entries, each chunk marked for saving.
void refresh_snapshots(std::set<ChunkPos>& snapshot_stale, const voxel_core::fluid::FluidWorld& store,
                       world::World& world);

}  // namespace server::fluids
