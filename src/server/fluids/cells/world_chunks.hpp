#pragma once
// The server's chunk world as the fluid records see it: its chunks, their generated water and
// whether a chunk is all sea.
#include <optional>

#include "server/fluids/state/fluid_sim.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// What the fluid records read of the server's chunk world.
class ServerFluidChunks final : public voxel_core::fluid::FluidWorldChunks {
public:
    explicit ServerFluidChunks(const world::World& world) : world_(world) {}
    const voxel_core::Chunk* world_chunk(ChunkPos key) const override;
    std::optional<voxel_core::worldgen::FluidWaterView::Entry> generated_water_of(ChunkPos key) const override;
    bool sea_flag(ChunkPos key) const override;

private:
    const world::World& world_;
};

}  // namespace server::fluids
