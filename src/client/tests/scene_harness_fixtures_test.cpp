// The scene app's chunk fillers: every table row has its world, and a kind with
// variants fills each variant's own world.
#include <gtest/gtest.h>

#include <optional>

#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_fixtures_test {
namespace {

namespace b = voxel_core::blocks;

TEST(SceneFixtureFill, EveryTableRowHasItsWorld) {
    for (const SceneRow& row : scene_table()) EXPECT_NE(fixture_filler(row.fixture), nullptr) << row.name;
    EXPECT_EQ(fixture_filler({FIXTURE_LIGHT, 5}), nullptr);
    EXPECT_EQ(fixture_filler({FIXTURE_FIRE, 6}), nullptr);
    EXPECT_EQ(fixture_filler({FIXTURE_KIND_COUNT, 0}), nullptr);
}

TEST(SceneFixtureFill, EachVariantFillsItsOwnWorld) {
    struct Case {
        WorldFixture fixture;
        voxel_core::BlockPos cell;
        voxel_core::BlockId block;
        std::uint8_t level;
    };
    const Case cases[] = {
        {{11, 0}, {2, 65, -4}, b::FIRE, 0},    {{14, 0}, {4, 39, 4}, b::AIR, 0},
        {{14, 0}, {12, 42, 0}, b::AIR, 0},     {{15, 0}, {4, 39, 4}, b::TORCH, 0},
        {{15, 0}, {32, 40, 6}, b::STONE, 0},   {{15, 1}, {32, 40, 6}, b::AIR, 0},
        {{15, 2}, {0, 65, -5}, b::LANTERN, 0}, {{15, 2}, {1, 64, -8}, b::AIR, 15},
        {{15, 3}, {0, 65, -5}, b::AIR, 0},     {{15, 3}, {7, 64, -4}, b::AIR, 15},
        {{15, 4}, {0, 65, 0}, b::TORCH, 0},    {{17, 0}, {10, 67, -4}, b::PLANKS, 0},
        {{17, 1}, {-9, 65, -6}, b::LOG, 0},    {{17, 2}, {0, 66, 0}, b::TORCH, 0},
        {{17, 3}, {0, 64, -5}, b::MAGMA, 0},   {{17, 4}, {0, 64, -5}, b::GRASS, 0},
        {{17, 5}, {-2, 64, 16}, b::MAGMA, 0},
    };
    for (const Case& c : cases) {
        const singleplayer::LocalGenerate fill = fixture_filler(c.fixture);
        ASSERT_NE(fill, nullptr);
        const singleplayer::LocalChunk local = fill(42, voxel_core::chunk_pos_of(c.cell));
        const voxel_core::LocalPos at = voxel_core::local_pos_of(c.cell);
        const std::uint8_t level = local.levels ? (*local.levels)[voxel_core::cell_index(at)] : 0;
        EXPECT_EQ(local.chunk.block_at(at), c.block) << int(c.fixture.kind) << "/" << int(c.fixture.variant);
        EXPECT_EQ(level, c.level) << int(c.fixture.kind) << "/" << int(c.fixture.variant);
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fixtures_test
