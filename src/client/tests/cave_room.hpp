#pragma once
// A cave for the cave checks' tests: chunk columns -1..1 of stone below y 64 with a room of
// 24 x 13 x 24 air carved out of chunk (0, 0, 0); `open` carries the room up through the stone
// to the sky.
#include <cstdint>
#include <memory>

#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::test_worlds {

inline game::mirror::ClientWorld cave_room(bool open) {
    namespace blocks = voxel_core::blocks;
    game::mirror::ClientWorld w;
    const auto stone = std::make_shared<const voxel_core::Chunk>(blocks::STONE);
    const auto air = std::make_shared<const voxel_core::Chunk>();
    for (std::int32_t cx = -1; cx <= 1; ++cx)
        for (std::int32_t cz = -1; cz <= 1; ++cz)
            for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy)
                w.insert_chunk({cx, cy, cz}, cy < 2 ? stone : air);
    for (std::int32_t cy = 0; cy <= (open ? 1 : 0); ++cy) {
        auto c = std::make_shared<voxel_core::Chunk>(blocks::STONE);
        for (std::uint8_t x = 4; x < 28; ++x)
            for (std::uint8_t z = 4; z < 28; ++z)
                for (std::uint8_t y = cy == 0 ? 8 : 0; y < (cy == 0 && !open ? 21 : 32); ++y)
                    voxel_core::chunk_set_block(*c, {x, y, z}, blocks::AIR);
        w.insert_chunk({0, cy, 0}, c);
    }
    return w;
}

}  // namespace client::scene_harness::test_worlds
