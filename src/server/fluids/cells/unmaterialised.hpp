#pragma once
// Which generated water a loaded chunk still waits as, before the fluid store holds its cells.
#include <cstdint>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

enum class Unmaterialised : std::uint8_t { None, Generated, Sea };

// What a loaded chunk's generated water still waits as: none once it is in the fluid store.
Unmaterialised unmaterialised_water_kind(const voxel_core::fluid::FluidWorld& cells, const world::World& world,
                                         voxel_core::ChunkPos key);

}  // namespace server::fluids
