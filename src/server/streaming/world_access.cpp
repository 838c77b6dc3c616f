/*
 * Two lookups that only read the server world: a block, answered only for chunks in the caller's
 * known set, and the chunks indexed under a river reach.
 */
#include "server/streaming/world_access.hpp"

namespace server::streaming {

std::optional<voxel_core::BlockId> block_at_if_chunk_known(const world::World& world, const ChunkSet& known,
                                                           voxel_core::BlockPos pos) {
    // The known set decides first, so a loaded chunk the caller does not hold gives nothing away.
    if (!known.contains(voxel_core::chunk_pos_of(pos))) return std::nullopt;
    return world.block_at(pos);
}

std::span<const voxel_core::ChunkPos> reach_chunks(const world::World& world, const voxel_core::worldgen::ReachId& reach) {
    const world::RecordKey key{reach.ax, reach.az, static_cast<std::int16_t>(reach.piece)};
    auto it = world.record_index.find(key);
    if (it == world.record_index.end()) return {};
    return it->second;
}

}  // namespace server::streaming
