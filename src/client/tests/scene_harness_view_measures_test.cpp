/*
 * Checks the ray casts and image measures of the scene kit against results worked out by hand. The
 * cast tests build tiny worlds of a few blocks, or one flat far-relief tile, and follow a ray to
 * the cell, normal and distance it should meet. The distance test runs over an empty world, so
 * that only the ground plane can answer. The image tests feed small pixel buffers and sample lists
 * whose contrast or percentile is known exactly, with sizes and counts chosen at the edge of a
 * rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "client/scenes/kit/terrain_cast.hpp"
#include "client/scenes/kit/view_measures.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness::scene_harness_view_measures_test {
namespace {

using namespace client::scenes::kit;
using voxel_core::BlockPos;

// Only the chunks that hold a listed cell come to exist; the rest stay unloaded, a difference the
// far-relief test depends on.
game::mirror::ClientWorld world_with(std::initializer_list<std::pair<BlockPos, voxel_core::BlockId>> cells) {
    game::mirror::ClientWorld world;
    for (const auto& [p, id] : cells) {
        const auto c = voxel_core::chunk_pos_of(p);
        auto it = world.chunks.find(c);
        // Stored chunks are const, so the chunk is copied, changed and put back. Starting from the
        // stored one keeps the cells set earlier in the same chunk.
        voxel_core::Chunk chunk = it == world.chunks.end() ? voxel_core::Chunk{} : *it->second;
        voxel_core::chunk_set_block(chunk, voxel_core::local_pos_of(p), id);
        world.chunks[c] = std::make_shared<const voxel_core::Chunk>(std::move(chunk));
    }
    return world;
}

// One level-1 tile over x, z in [0, 64) whose every column tops out at `height`.
game::mirror::LodStore relief_of(int height) {
    game::mirror::LodStore store;
    game::mirror::StoredTile tile;
    for (std::size_t i = 0; i < voxel_core::lod::LOD_LAYER_BYTES; ++i) {
        // The first layer holds heights and the second the block. Height 10 is stored as 73, and
        // its topmost solid cell is y 9. One byte takes heights from -63 to 192; others would
        // wrap.
        tile.tile.planes[i] = static_cast<std::uint8_t>(height + 63);
        tile.tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] = voxel_core::blocks::STONE;
    }
    store.tiles.emplace(game::mirror::TileKey{1, 0, 0}, std::move(tile));
    return store;
}

constexpr voxel_core::BlockId STONE = voxel_core::blocks::STONE;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(SceneViewCasts, BothCastsWalkTheSameCellsAndMeetTheEdgeCases) {
    // Cell (1, 0, 0) is left open because most rays start in it. (1, 1, 0) and (2, 0, 0) are both
    // solid so that the diagonal ray shows which axis steps first.
    const auto world = world_with({{{0, 0, 0}, STONE}, {{3, 0, 0}, STONE}, {{1, 1, 0}, STONE}, {{2, 0, 0}, STONE}});
    struct Case {
        const char* what;
        glm::vec3 origin, direction;
        float length;
        bool hit;
        glm::ivec3 cell, normal;
        float distance;
    };
    // Distance runs along the normalized direction: for (1, 1, 0) the boundary half a cell away in
    // x is met at 0.5 * sqrt(2) = 0.7071. A ray that starts in a solid cell crosses no face, hence
    // the zero normal.
    const Case cases[] = {
        {"start cell solid", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10, true, {0, 0, 0}, {0, 0, 0}, 0.0f},
        {"boundary at the length still enters", {1.5f, 0.5f, 0.5f}, {1, 0, 0}, 0.5f, true, {2, 0, 0}, {-1, 0, 0}, 0.5f},
        {"boundary past the length ends", {1.5f, 0.5f, 0.5f}, {1, 0, 0}, 0.49f, false, {}, {}, 0},
        // Through the edge of four cells: x is stepped before y, so (2, 0, 0) is met, not (1, 1, 0).
        {"edge steps x before y", {1.5f, 0.5f, 0.5f}, {1, 1, 0}, 10, true, {2, 0, 0}, {-1, 0, 0}, 0.70710677f},
        {"zero direction", {1.5f, 0.5f, 0.5f}, {0, 0, 0}, 10, false, {}, {}, 0},
        {"not-a-number origin", {NaN, 0.5f, 0.5f}, {1, 0, 0}, 10, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        // The terrain cast gets no relief here, which leaves both casts the same blocks to meet.
        for (const RayHit& hit : {terrain_ray_cast(c.origin, c.direction, c.length, world, nullptr),
                                  world_ray_cast(c.origin, c.direction, c.length, world)}) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(hit.hit, c.hit);
            if (!c.hit) continue;
            EXPECT_EQ(hit.cell, c.cell);
            EXPECT_EQ(hit.normal, c.normal);
            EXPECT_NEAR(hit.distance, c.distance, 1e-5f);
        }
    }
}

TEST(SceneViewCasts, FarReliefStopsOnlyTheTerrainCastAndOnlyOverUnloadedGround) {
    const game::mirror::LodStore relief = relief_of(10);
    const game::mirror::ClientWorld empty;
    // Falling from (0.5, 20.5, 0.5) at 45 degrees in +x: the first cell under height 10 is y = 9.
    const glm::vec3 origin{0.5f, 20.5f, 0.5f}, down{1.0f, -1.0f, 0.0f};
    // The ray drops 10.5 to reach y 10 and is then at x 11, well inside the tile. x and y
    // boundaries tie at each step and x goes first, so y 9 is entered from above and the normal
    // points up.
    const RayHit far = terrain_ray_cast(origin, down, 100.0f, empty, &relief);
    ASSERT_TRUE(far.hit);
    EXPECT_EQ(far.cell.y, 9);
    EXPECT_EQ(far.normal, glm::ivec3(0, 1, 0));
    EXPECT_FALSE(terrain_ray_cast(origin, down, 100.0f, empty, nullptr).hit);
    EXPECT_FALSE(world_ray_cast(origin, down, 100.0f, empty).hit);
    // A loaded chunk speaks for its cells, however high the relief over them.
    const game::mirror::LodStore high = relief_of(50);
    const auto loaded = world_with({{{40, 40, 40}, STONE}});  // chunk (1, 1, 1) only
    // The start at y 40 is already below the relief's height of 50, so a cast that asked the
    // relief inside loaded chunks would stop at once.
    const RayHit over = terrain_ray_cast({33.5f, 40.5f, 33.5f}, {0, -1, 0}, 100.0f, loaded, &high);
    ASSERT_TRUE(over.hit);
    EXPECT_EQ(over.cell, glm::ivec3(33, 31, 33));  // down through chunk (1, 1, 1), then the relief under unloaded (1, 0, 1)
}

TEST(SceneViewCasts, TheWorldCastPassesTorchAndFire) {
    const auto world =
        world_with({{{1, 0, 0}, voxel_core::blocks::TORCH}, {{2, 0, 0}, voxel_core::blocks::FIRE}, {{3, 0, 0}, 200}});
    const RayHit hit = world_ray_cast({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10, world);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.cell, glm::ivec3(3, 0, 0));  // an id past the table is solid
}

TEST(SceneViewMeasures, TerrainDistanceFallsBackToTheGroundPlaneWithin32Km) {
    const game::mirror::ClientWorld empty;
    // Straight down: the horizontal length is held at 1e-6, so the cast is long but finite.
    EXPECT_FLOAT_EQ(horizontal_length({0, -1, 0}), 1e-6f);
    const TerrainReach below = terrain_distance({0.5f, 100.0f, 0.5f}, {0, -1, 0}, 0.01f, empty, nullptr);
    EXPECT_TRUE(below.terrain);
    // dy = -0.001 from 100 m: the plane lies 100 km out, sky.
    const glm::vec3 shallow = glm::normalize(glm::vec3(1.0f, -0.001f, 0.0f));
    EXPECT_FALSE(terrain_distance({0.5f, 100.0f, 0.5f}, shallow, 2000.0f, empty, nullptr).terrain);
    // From 10 m up a slope of 0.001 meets the plane 10 / 0.001 = 10000 m out, far beyond the 2000
    // given for the cast, so the plane and not the cast gives this distance.
    const TerrainReach near = terrain_distance({0.5f, 10.0f, 0.5f}, shallow, 2000.0f, empty, nullptr);
    EXPECT_TRUE(near.terrain);
    EXPECT_NEAR(near.distance, 10000.0, 1.0);
    // A rising ray never comes down to the plane, so it is sky.
    EXPECT_FALSE(terrain_distance({0.5f, 10.0f, 0.5f}, glm::normalize(glm::vec3(1, 0.1f, 0)), 2000.0f, empty, nullptr).terrain);
}

TEST(SceneViewMeasures, LumaClipAndTiles) {
    EXPECT_NEAR(luma_of(255, 255, 255), 1.0, 1e-7);
    // The weight is the float nearest to 0.7152 widened to double; the double 0.7152 would not
    // pass.
    EXPECT_DOUBLE_EQ(LUMA_WEIGHT_G, 0.7152000069618225);
    EXPECT_TRUE(clipped(250, 0, 0));
    EXPECT_FALSE(clipped(249, 249, 249));
    EXPECT_EQ(lower_half_tiles(130, 127).size(), 2u);  // one row at y 63, two whole columns
    EXPECT_EQ(lower_half_tiles(130, 127).front(), glm::uvec2(0, 63));
    // The lower half starts at 126 / 2 = 63 and a 64-pixel tile would end at 127, one row too far.
    // With no tile the contrast below is 0, not a division by zero.
    EXPECT_TRUE(lower_half_tiles(130, 126).empty());
    std::vector<std::uint8_t> flat(130 * 126 * 4, 90);
    EXPECT_EQ(lower_half_local_contrast(flat, 130, 126), 0.0);
    // Half the tile black, half white: a standard deviation of 0.5.
    std::vector<std::uint8_t> split(64 * 128 * 4, 0);
    // Starts at row 64, the first row of the lower half, and whitens every second pixel. The black
    // upper half must not count.
    for (std::size_t p = 64 * 64; p < 64 * 128; p += 2) split[p * 4] = split[p * 4 + 1] = split[p * 4 + 2] = 255;
    EXPECT_NEAR(lower_half_local_contrast(split, 64, 128), 0.5, 1e-6);
}

TEST(SceneViewMeasures, Percentiles) {
    EXPECT_FALSE(percentile99_channel({}).has_value());
    std::vector<std::array<std::uint8_t, 3>> samples(100, {10, 20, 30});
    samples[99] = {0, 250, 0};
    EXPECT_EQ(percentile99_channel(samples), 30);  // k = 99 is reached at 30
    samples[98] = {200, 0, 0};
    // A sample counts by its largest channel: 98 at 30, one at 200 and one at 250, so the 99th in
    // ascending order is 200.
    EXPECT_EQ(percentile99_channel(samples), 200);
    EXPECT_FALSE(percentile90_luma({}).has_value());
    EXPECT_EQ(percentile90_luma({0.5}), 0.5);
    // The samples may come in any order; sorted they run 0.05, 0.1, 0.2 and on to 1.0, with 0.9 at
    // index 9.
    EXPECT_EQ(percentile90_luma({0.9, 0.1, 0.5, 0.3, 0.7, 0.2, 0.4, 0.6, 0.8, 1.0, 0.05}), 0.9);  // n 11: index 9
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_view_measures_test
