#pragma once
// Terrain-v5 chunks for the client benchmarks, shared like the mirror's.
#include <memory>

#include "game/mirror/client_world.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::bench {

inline constexpr std::uint64_t TERRAIN_SEED = 42;

// Layers -2..5 of the columns within `radius` of the origin.
inline game::mirror::ClientWorld generated_terrain(int radius) {
    game::mirror::ClientWorld w;
    for (int x = -radius; x <= radius; ++x)
        for (int z = -radius; z <= radius; ++z)
            for (int y = -2; y <= 5; ++y)
                w.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(
                                              TERRAIN_SEED, voxel_core::worldgen::WorldgenKind::TerrainV5, {x, y, z})));
    return w;
}

}  // namespace client::bench
