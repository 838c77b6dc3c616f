/*
 * Answers each question from the world's entry for the key, looked up afresh on every call; a
 * chunk that is not loaded gives null, an empty optional or false.
 */
#include "server/fluids/cells/world_chunks.hpp"

#include "server/world/columns.hpp"

namespace server::fluids {

const voxel_core::Chunk* ServerFluidChunks::world_chunk(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    return e == nullptr ? nullptr : e->chunk.get();
}

std::optional<voxel_core::worldgen::FluidWaterView::Entry> ServerFluidChunks::generated_water_of(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    if (e == nullptr || !e->fluid) return std::nullopt;
    // The entry points at the chunk's own water rather than a copy, so it must not outlive that
    // water.
    return voxel_core::worldgen::FluidWaterView::Entry{&e->fluid->water, world_.cached_water_table(key.x, key.z)};
}

bool ServerFluidChunks::sea_flag(ChunkPos key) const {
    const world::WorldChunk* e = world_.chunk_at(key);
    return e != nullptr && e->fluid && e->fluid->all_sea;
}

}  // namespace server::fluids
