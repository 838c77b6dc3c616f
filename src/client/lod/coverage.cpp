/*
 * Answers whether the far ground or far water over a column may hide, reading only the mirror and
 * the meshing state passed in. Both column tests walk the layers upwards and stop at the first
 * chunk that still blocks. Nothing is stored between calls, so an answer holds only for the state
 * it was asked of.
 */
#include "client/lod/coverage.hpp"

#include "voxel_core/mesh/face_mesher.hpp"

namespace client::lod {

namespace {
constexpr std::int32_t LOWEST = -2;
constexpr std::int32_t HIGHEST = 5;
}  // namespace

bool chunk_blocks_lod_hide(voxel_core::ChunkPos pos, const game::mirror::ClientWorld& world,
                           const render::ChunkMeshing& meshing) {
    if (!world.chunks.contains(pos)) return true;
    // Asked before the dirty test: a chunk queued for remeshing that still has a mesh entity does
    // not block.
    if (meshing.mesh_entities.contains(pos)) return false;
    if (meshing.dirty.contains(pos) || meshing.in_flight.contains(pos)) return true;
    // A chunk that cannot be meshed yet will get a mesh once its neighbours come.
    const auto loaded = [&](const voxel_core::ChunkPos& p) { return world.chunks.contains(p); };
    return !voxel_core::mesh::face_neighbours_present(loaded, pos);
}

bool column_drawn_for_lod(std::int32_t x, std::int32_t z, const game::mirror::ClientWorld& world,
                          const render::ChunkMeshing& meshing) {
    for (std::int32_t y = LOWEST; y <= HIGHEST; ++y)
        if (chunk_blocks_lod_hide({x, y, z}, world, meshing)) return false;
    return true;
}

bool column_clear_for_lod(const render::WaterMeshing& water, const game::mirror::ClientWorld& world, std::int32_t x,
                          std::int32_t z) {
    for (std::int32_t y = LOWEST; y <= HIGHEST; ++y)
        if (render::water_mesh_pending(world, water, {x, y, z})) return false;
    return true;
}

std::size_t count_unsettled_chunks(const render::WaterMeshing& water) {
    std::size_t n = 0;
    // A chunk both dirty and in flight is left to the second loop, so it counts once.
    for (const voxel_core::ChunkPos& p : water.dirty) {
        if (water.entities.contains(p)) continue;
        // The running jobs' chunks, without a scan of the jobs for each queued one.
        if (!water.in_flight.contains(p)) ++n;
    }
    for (const render::WaterMeshJob& j : water.jobs)
        if (!water.entities.contains(j.pos)) ++n;
    return n;
}

}  // namespace client::lod
