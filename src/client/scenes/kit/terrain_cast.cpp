/*
 * Casts rays through the mirrored world by giving walk_cells a solidity test for each cell. Both
 * casts find a cell's chunk through a ChunkCache that lives for one call. They differ where no
 * chunk is mirrored: world_ray_cast takes the cell as open, terrain_ray_cast asks the far tiles.
 */
#include "client/scenes/kit/terrain_cast.hpp"

#include "client/lod/height.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scenes::kit {
namespace {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// The last chunk asked for: a walk stays in one chunk for dozens of cells, so the map is only
// searched when it crosses into another.
struct ChunkCache {
    const game::mirror::ClientWorld& world;
    ChunkPos key{};
    const voxel_core::Chunk* chunk = nullptr;
    bool valid = false;

    // A missing chunk is cached as null too, so crossing it costs one search. The valid flag keeps
    // the default key from matching before any search.
    const voxel_core::Chunk* at(ChunkPos c) {
        if (!valid || !(c == key)) {
            const auto it = world.chunks.find(c);
            chunk = it == world.chunks.end() ? nullptr : it->second.get();
            key = c;
            valid = true;
        }
        return chunk;
    }
};

}  // namespace

RayHit terrain_ray_cast(glm::vec3 origin, glm::vec3 direction, float length, const game::mirror::ClientWorld& world,
                        const game::mirror::LodStore* far_tiles) {
    ChunkCache cache{world};
    lod::LodHeightCursor relief{far_tiles, std::nullopt, nullptr};
    return walk_cells(origin, direction, length, [&](glm::ivec3 cell) {
        const BlockPos p{cell.x, cell.y, cell.z};
        // A mirrored chunk decides alone, even when the cell is open, so far relief can't fill a
        // hollow in it.
        if (const voxel_core::Chunk* chunk = cache.at(voxel_core::chunk_pos_of(p)))
            return chunk->solid_at(voxel_core::local_pos_of(p));
        if (far_tiles == nullptr) return false;
        const auto height = lod::lod_surface_height(relief, cell.x, cell.z);
        // Solid when the surface lies above the cell's floor: height 10.5 fills cell 10 but not
        // 11. Without a height the cell is open.
        return height && *height > static_cast<float>(cell.y);
    });
}

RayHit world_ray_cast(glm::vec3 origin, glm::vec3 direction, float length, const game::mirror::ClientWorld& world) {
    ChunkCache cache{world};
    return walk_cells(origin, direction, length, [&](glm::ivec3 cell) {
        const BlockPos p{cell.x, cell.y, cell.z};
        const voxel_core::Chunk* chunk = cache.at(voxel_core::chunk_pos_of(p));
        return chunk != nullptr && voxel_core::block_is_solid(chunk->block_at(voxel_core::local_pos_of(p)));
    });
}

}  // namespace client::scenes::kit
