#pragma once
// Small mirrored worlds for the listen grid and the acoustics probe: whole chunks of one kind,
// single blocks and water levels set on top.
#include <memory>
#include <vector>

#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace sound_fixture {

using game::mirror::ClientWorld;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

struct BlockWorld {
    ClientWorld world;
    std::vector<game::mirror::ChunkEvent> events;

    // Chunks lo..hi (inclusive) made of one kind.
    void chunks(ChunkPos lo, ChunkPos hi, BlockId id) {
        for (std::int32_t x = lo.x; x <= hi.x; ++x)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                for (std::int32_t z = lo.z; z <= hi.z; ++z)
                    world.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(id));
    }
    // Blocks lo..hi (inclusive); their chunks must be in.
    void blocks(BlockPos lo, BlockPos hi, BlockId id) {
        for (std::int32_t x = lo.x; x <= hi.x; ++x)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                for (std::int32_t z = lo.z; z <= hi.z; ++z) (void)world.set_block({x, y, z}, id, events);
    }
    // Water levels of cells lo..hi; the chunk gets mirrored levels (dry elsewhere).
    void water(BlockPos lo, BlockPos hi, std::uint8_t level) {
        for (std::int32_t x = lo.x; x <= hi.x; ++x)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                    const BlockPos p{x, y, z};
                    const ChunkPos c = voxel_core::chunk_pos_of(p);
                    auto& slot = world.levels[c];
                    auto copy = slot ? std::make_shared<game::mirror::LevelArray>(*slot)
                                     : std::make_shared<game::mirror::LevelArray>();
                    if (!slot) copy->fill(0);
                    (*copy)[voxel_core::cell_index(voxel_core::local_pos_of(p))] = level;
                    slot = std::move(copy);
                }
    }
    void current(BlockPos p, std::uint8_t value) {
        const ChunkPos c = voxel_core::chunk_pos_of(p);
        auto& plane = world.currents[c];
        const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
        plane[voxel_core::column_index(l.x, l.z)] = value;
    }
};

}  // namespace sound_fixture
