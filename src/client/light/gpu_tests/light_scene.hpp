#pragma once
// A local world of 3 x 8 x 3 chunks (layers -2..5): a hillside rising towards
// +x, and in the centre chunk a cave whose mouth opens towards -z, with a torch
// on its floor.
#include <cmath>

#include "client/light/gpu_tests/lit_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::render::testing {

inline constexpr voxel_core::BlockPos CAVE_TORCH{14, 4, 12};

// Ground height (world y of the first air block) of a block column.
inline std::int32_t hill_height(std::int32_t x, std::int32_t z) {
    return 26 + x / 4 + static_cast<std::int32_t>(std::lround(2.0 * std::sin(z * 0.2)));
}

// The cave: air from x 8..20, y 4..9, z 0..17 under the hill (its mouth at z = 0 below the -z chunk's ground).
inline bool in_cave(std::int32_t x, std::int32_t y, std::int32_t z) {
    return x >= 8 && x <= 20 && y >= 4 && y <= 9 && z >= -6 && z <= 17;
}

inline voxel_core::Chunk hill_chunk(voxel_core::ChunkPos p, bool torch) {
    namespace blocks = voxel_core::blocks;
    voxel_core::Chunk c;
    for (std::int32_t lz = 0; lz < 32; ++lz)
        for (std::int32_t lx = 0; lx < 32; ++lx) {
            const std::int32_t x = p.x * 32 + lx, z = p.z * 32 + lz;
            const std::int32_t top = hill_height(x, z);
            for (std::int32_t ly = 0; ly < 32; ++ly) {
                const std::int32_t y = p.y * 32 + ly;
                if (y >= top || in_cave(x, y, z)) continue;
                const std::uint16_t id = y == top - 1 ? blocks::GRASS : (y >= top - 3 ? blocks::DIRT : blocks::STONE);
                voxel_core::chunk_set_block(c, {std::uint8_t(lx), std::uint8_t(ly), std::uint8_t(lz)}, id);
            }
        }
    // The mouth: the ground in front of the cave is cut away down to the cave floor.
    for (std::int32_t lz = 0; lz < 32; ++lz)
        for (std::int32_t lx = 0; lx < 32; ++lx)
            for (std::int32_t ly = 0; ly < 32; ++ly) {
                const std::int32_t x = p.x * 32 + lx, y = p.y * 32 + ly, z = p.z * 32 + lz;
                if (x >= 8 && x <= 20 && y >= 4 && z < -6)
                    voxel_core::chunk_set_block(c, {std::uint8_t(lx), std::uint8_t(ly), std::uint8_t(lz)}, voxel_core::blocks::AIR);
            }
    if (torch && p.x == 0 && p.y == 0 && p.z == 0)
        voxel_core::chunk_set_block(c, {std::uint8_t(CAVE_TORCH.x), std::uint8_t(CAVE_TORCH.y), std::uint8_t(CAVE_TORCH.z)},
                                    voxel_core::blocks::TORCH);
    return c;
}

inline void mirror_hill(LitWorldHarness& h, bool torch) {
    for (std::int32_t y = -2; y <= 5; ++y)
        for (std::int32_t z = -1; z <= 1; ++z)
            for (std::int32_t x = -1; x <= 1; ++x) h.mirror({x, y, z}, hill_chunk({x, y, z}, torch));
}

}  // namespace client::render::testing
