/*
 * Sorts a loaded chunk's generated water into all-sea and other water, and answers None once the
 * fluid store has an entry for the chunk.
 */
#include "server/fluids/cells/unmaterialised.hpp"

#include "server/world/columns.hpp"

namespace server::fluids {

Unmaterialised unmaterialised_water_kind(const voxel_core::fluid::FluidWorld& cells, const world::World& world,
                                         voxel_core::ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    // Presence in the store decides, so a stored chunk with only zero cells is None too.
    if (e == nullptr || !e->fluid || cells.chunks.contains(key)) return Unmaterialised::None;
    return e->fluid->all_sea ? Unmaterialised::Sea : Unmaterialised::Generated;
}

}  // namespace server::fluids
