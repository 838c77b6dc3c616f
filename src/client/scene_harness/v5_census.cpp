/*
 * Turns a camera and an image size into a list of the first water or block cell that each ray
 * meets in a generated world. ray_census builds the rays and gives the grid walk a callback that
 * asks one FixtureCells for a tag per cell; the walk goes on through Pass and stops at anything
 * else. FixtureCells fills its world lazily, making a chunk before its cursor seeks there.
 * CensusWorker runs the same function on a thread, and its result may be read only after the join.
 */
#include "client/scene_harness/v5_census.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {

FixtureCells::FixtureCells(std::uint8_t fixture_kind) : kind_(fixture_kind) {}

void FixtureCells::make(voxel_core::ChunkPos c) {
    // Marked before the filler is looked up, so a kind without one is also tried just once per
    // chunk.
    made_.emplace(c, true);
    const singleplayer::LocalGenerate fill = fixture_filler(WorldFixture{kind_, 0});
    if (fill == nullptr) return;  // a kind without a world reads as air
    singleplayer::LocalChunk made = fill(CENSUS_SEED, c);
    world_.insert_chunk(c, std::make_shared<const voxel_core::Chunk>(std::move(made.chunk)));
    if (made.levels) world_.levels[c] = std::make_shared<const game::mirror::LevelArray>(std::move(*made.levels));
    if (made.gen_water) world_.gen_water[c] = std::make_shared<const voxel_core::ChunkGenWater>(std::move(*made.gen_water));
}

FixtureCells::Cell FixtureCells::at(glm::ivec3 cell) {
    // Tested before the chunk lookup, so no chunk outside the layers is ever generated; -64 is
    // inside, 192 is not.
    if (cell.y < CENSUS_LOW_Y || cell.y >= CENSUS_HIGH_Y) return {};
    const voxel_core::ChunkPos c = voxel_core::chunk_pos_of({cell.x, cell.y, cell.z});
    // The cursor is never moved onto a chunk before it is made, so it never keeps a stale miss.
    if (!(cursor_.valid && cursor_.key == c) && !made_.contains(c)) make(c);
    cursor_.seek(c);
    if (cursor_.chunk == nullptr) return {};
    const voxel_core::LocalPos l = voxel_core::local_pos_of({cell.x, cell.y, cell.z});
    const std::uint16_t id = cursor_.chunk->block_at(l);
    // The range test comes first, so an id past the table never reaches the lookups after it.
    if (id >= voxel_core::BLOCK_KIND_COUNT || is_light_block(id) || voxel_core::block_is_solid(id)) return {FixtureTag::Block, id};
    std::uint8_t fluid = 0;
    if (cursor_.levels != nullptr) {
        // Only the low four bits count: 0x13 gives 3, while 0x10 gives 0 and reads as Pass.
        fluid = (*cursor_.levels)[voxel_core::cell_index(l)] & 0x0F;
    } else if (cursor_.gen_water != nullptr) {
        const std::uint32_t column = voxel_core::column_index(l.x, l.z);
        // Both ends are inclusive and local to the chunk; a column whose level lies below its
        // bottom is dry.
        fluid = l.y >= cursor_.gen_water->bottom[column] && l.y <= voxel_core::water_level_at(*cursor_.gen_water, c.y, column) ? 15 : 0;
    }
    return {fluid != 0 ? FixtureTag::Water : FixtureTag::Pass, id};
}

Census ray_census(std::uint8_t fixture_kind, const CameraTransform& camera, std::uint32_t width, std::uint32_t height) {
    Census out;
    out.rays = std::uint64_t{width / 2} * (height / 2);
    FixtureCells cells(fixture_kind);
    const glm::vec3 origin = camera.translation;
    for (std::uint32_t j = 0; j < height / 2; ++j) {
        for (std::uint32_t i = 0; i < width / 2; ++i) {
            const glm::vec3 raw = scenes::kit::camera_ray(camera.rotation, static_cast<float>(2 * i) + 0.5f,
                                                          static_cast<float>(2 * j) + 0.5f, width, height);
            const float len = std::sqrt(glm::dot(raw, raw));
            const glm::vec3 d = raw / len;
            // Past the top or the bottom of the world no cell stops the ray.
            float reach = CENSUS_REACH;
            // From y 64 with d.y 0.5 the top is (192 - 64) / 0.5 = 256 blocks away.
            if (d.y > 0.0f) reach = (static_cast<float>(CENSUS_HIGH_Y) - origin.y) / d.y;
            if (d.y < 0.0f) reach = (static_cast<float>(CENSUS_LOW_Y) - origin.y) / d.y;
            // A camera already past the boundary it faces gets a negative distance, raised to 0; a
            // nearly level ray is cut to 512.
            reach = std::min(std::max(reach, 0.0f), CENSUS_REACH);
            CensusHit found;
            // The walk refuses a degenerate direction, a non-finite origin and a non-finite reach.
            const scenes::kit::RayHit hit = scenes::kit::walk_cells(origin, raw, reach, [&](glm::ivec3 c) {
                const FixtureCells::Cell at = cells.at(c);
                if (at.tag == FixtureTag::Pass) return false;
                found = {at.tag == FixtureTag::Water ? CensusKind::Water : CensusKind::Block, at.block, c};
                return true;
            });
            // A ray that starts in water or rock records nothing.
            if (hit.hit && hit.normal != glm::ivec3(0)) out.hits.push_back(found);
        }
    }
    return out;
}

// The camera is captured by value, so the caller's may go away. result_ is declared before
// thread_, so it exists before the thread writes it and outlives the join at destruction.
CensusWorker::CensusWorker(std::uint8_t fixture_kind, const CameraTransform& camera, std::uint32_t width, std::uint32_t height)
    : thread_([this, fixture_kind, camera, width, height] { result_ = ray_census(fixture_kind, camera, width, height); }) {}

Census CensusWorker::take() {
    if (thread_.joinable()) thread_.join();
    // Leaves an empty census behind, so a second call returns 0 rays and no hits.
    return std::exchange(result_, {});
}

base::json::Value cave_stats_json(const LevelStats& stats) {
    base::json::Value out = base::json::Value::object();
    out.set("cluster_px", stats.cluster);
    const double mean = stats.mean * 255.0;
    // JSON has no NaN or infinity, hence the null; a mean of 0.5 is written as 127.5.
    out.set("mean_luma", std::isfinite(mean) ? base::json::Value(mean) : base::json::Value(nullptr));
    out.set("samples", stats.samples);
    return out;
}

}  // namespace client::scene_harness
