#pragma once
// Writing one block into a test's client mirror: the chunk holding it is copied (or made empty)
// and handed in again, as the mirror takes chunks from the server.
#include <cstdint>
#include <memory>

#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace mirror_test {

inline void put_block(game::mirror::ClientWorld& world, voxel_core::BlockPos p, std::uint16_t block) {
    const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
    auto it = world.chunks.find(c);
    auto copy = it == world.chunks.end() ? std::make_shared<voxel_core::Chunk>() : std::make_shared<voxel_core::Chunk>(*it->second);
    (void)voxel_core::chunk_set_block(*copy, voxel_core::local_pos_of(p), block);
    world.insert_chunk(c, copy);
}

}  // namespace mirror_test
