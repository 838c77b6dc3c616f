/*
 * Builds whole vertical columns of generated chunks and remembers them by column coordinates. A
 * lookup packs x and z into one key, and a miss runs the stored generator function and wraps its
 * chunks in shared pointers. Block reads take the same path, so reading a single cell can generate
 * a full column.
 */
#include "voxel_core/worldgen/column_cache.hpp"

#include <optional>

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/v4.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

std::vector<Chunk> generate_column(const GenSource& source, std::int32_t x, std::int32_t z) {
    std::optional<ColumnPlan> plan;
    if (source.kind == WorldgenKind::TerrainV3) plan = plan_v3_column(source.seed, x, z);
    if (source.kind == WorldgenKind::TerrainV4) plan = plan_v4_column(source.seed, x, z);
    std::vector<Chunk> out;
    out.reserve(COLUMN_LAYERS);
    for (std::int32_t y = MIN_CHUNK_Y; y <= MAX_CHUNK_Y; ++y) {
        // The plan is set for TerrainV3 and TerrainV4 alone; other kinds generate each layer
        // separately.
        out.push_back(plan ? chunk_from_blocks(fill_from_plan(*plan, source.kind, y))
                           : generate_chunk(source.seed, source.kind, ChunkPos{x, y, z}));
    }
    return out;
}

GenColumnCache::GenColumnCache(std::uint64_t seed, WorldgenKind kind)
    : source_(std::make_shared<const std::function<std::vector<Chunk>(std::int32_t, std::int32_t)>>(
          [source = GenSource{seed, kind}](std::int32_t x, std::int32_t z) { return generate_column(source, x, z); })) {}

const GeneratedColumn& GenColumnCache::get(std::int32_t x, std::int32_t z) {
    // Going through uint32 stops a negative z from sign-extending over the x half: x 0, z -1 gives
    // 0x00000000FFFFFFFF.
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32 | static_cast<std::uint32_t>(z);
    if (const auto it = columns_.find(key); it != columns_.end()) return it->second;
    columns_.reserve(columns_.size() + 1);
    GeneratedColumn column;
    for (Chunk& c : (*source_)(x, z)) column.push_back(std::make_shared<const Chunk>(std::move(c)));
    return columns_.emplace(key, std::move(column)).first->second;
}

BlockId GenColumnCache::block_at(BlockPos p) {
    const ChunkPos c = chunk_pos_of(p);
    if (c.y < MIN_CHUNK_Y || c.y > MAX_CHUNK_Y) return 0;
    // The range check above keeps this index inside the column; the lowest layer is index 0.
    return get(c.x, c.z)[static_cast<std::size_t>(c.y - MIN_CHUNK_Y)]->block_at(local_pos_of(p));
}

}  // namespace voxel_core::worldgen
