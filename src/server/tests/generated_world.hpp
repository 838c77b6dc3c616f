#pragma once
// A server world holding the generated chunks of a box, as loads would insert them.
#include <cstdint>
#include <memory>

#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_test {

inline void insert_generated_chunks(server::world::World& world, voxel_core::ChunkPos lo, voxel_core::ChunkPos hi) {
    for (std::int32_t x = lo.x; x <= hi.x; ++x)
        for (std::int32_t y = lo.y; y <= hi.y; ++y)
            for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                auto g = voxel_core::worldgen::generate_chunk_with_water(world.seed, world.generator_kind, {x, y, z},
                                                                         true, {});
                world.insert_chunk({x, y, z}, server::world::generated_chunk_load(std::move(g), true), 1);
            }
}

}  // namespace server_test
