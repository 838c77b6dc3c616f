/*
 * Builds the mirror in two steps: worker threads fill separate lists of chunks, then the calling
 * thread alone moves those lists into one ClientWorld, so the mirror itself needs no lock. The
 * workers share only values copied into them. The call returns once every worker's list is in.
 */
#pragma once
// A scene row's fixture world as the scene harness holds it once settled: every chunk column
// within `radius` of the camera's, heights -2..5, made by the row's own filler (seed 42) on
// `threads` threads before any clock runs.
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "client/singleplayer/local_world.hpp"
#include "game/mirror/client_world.hpp"

namespace client_bench {

inline game::mirror::ClientWorld fixture_world(const client::scene_harness::SceneRow& row, glm::vec3 eye, std::int32_t radius,
                                               std::int32_t threads = 2) {
    // Floor comes before the cast because a cast drops the fraction towards zero: an eye at x -0.5
    // stands in block -1, not block 0.
    const std::int32_t ccx = voxel_core::chunk_coord_of(static_cast<std::int32_t>(std::floor(eye.x)));
    const std::int32_t ccz = voxel_core::chunk_coord_of(static_cast<std::int32_t>(std::floor(eye.z)));
    const client::singleplayer::LocalGenerate fill = client::scene_harness::fixture_filler(row.fixture);
    using Made = std::vector<std::pair<voxel_core::ChunkPos, client::singleplayer::LocalChunk>>;
    std::vector<std::future<Made>> parts;
    for (std::int32_t t = 0; t < threads; ++t)
        parts.push_back(std::async(std::launch::async, [=] {
            Made made;
            // Each worker takes every `threads`-th row, so no row is made twice: with radius 2 and
            // two threads, one makes -2, 0 and 2, the other -1 and 1.
            for (std::int32_t dz = -radius + t; dz <= radius; dz += threads)
                for (std::int32_t dx = -radius; dx <= radius; ++dx)
                    for (std::int32_t cy = -2; cy <= 5; ++cy) {
                        const voxel_core::ChunkPos p{ccx + dx, cy, ccz + dz};
                        made.emplace_back(p, fill(42, p));
                    }
            return made;
        }));
    game::mirror::ClientWorld world;
    for (auto& part : parts)
        for (auto& [p, made] : part.get()) {
            world.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(std::move(made.chunk)));
            // Levels and generated water are optional; a chunk without them gets no entry in that
            // map.
            if (made.levels) world.levels[p] = std::make_shared<const game::mirror::LevelArray>(std::move(*made.levels));
            if (made.gen_water) world.gen_water[p] = std::make_shared<const voxel_core::ChunkGenWater>(std::move(*made.gen_water));
        }
    return world;
}

}  // namespace client_bench
