/*
 * Tests the blocks of the inspect fixture, the camera of the scene that shows them and the sample
 * data of the slowdown notice. The first two tests share one block list: one pins its shape and
 * cell order, the other walks the camera's view ray through it until a listed cell is entered. The
 * camera is looked up by scene name, so a renamed scene row fails before the ray starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/hud/slowdown.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/ui_fixtures_play.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness::scene_harness_play_fixtures_test {
namespace {

using voxel_core::BlockPos;

TEST(PlayFixtures, InspectStructureIsABrickColumnUnderAPlanksSlab) {
    const BlockList list = inspect_fixture_blocks();
    ASSERT_EQ(list.cells.size(), INSPECT_FIXTURE_CELLS);
    // A position with no cell reads as 0, which is how the AIR rows below tell that nothing is
    // placed just past the column and the slab.
    const auto at = [&](BlockPos p) {
        const auto it = std::find_if(list.cells.begin(), list.cells.end(), [&](const BlockCell& c) { return c.pos == p; });
        return it == list.cells.end() ? std::uint16_t{0} : it->block;
    };
    const struct {
        BlockPos pos;
        std::uint16_t block;
    } cases[] = {
        {{0, 65, -14}, voxel_core::blocks::BRICKS},  {{0, 70, -14}, voxel_core::blocks::BRICKS},
        {{0, 71, -14}, voxel_core::blocks::PLANKS},  {{-3, 71, -16}, voxel_core::blocks::PLANKS},
        {{3, 71, -12}, voxel_core::blocks::PLANKS},  {{0, 64, -14}, voxel_core::blocks::AIR},
        {{4, 71, -14}, voxel_core::blocks::AIR},     {{0, 72, -14}, voxel_core::blocks::AIR},
        {{1, 70, -14}, voxel_core::blocks::AIR},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.pos), c.block) << c.pos.x << " " << c.pos.y << " " << c.pos.z;
    // Every cell once: the slab's z rows of seven follow the column.
    EXPECT_EQ(list.cells[6].pos, (BlockPos{-3, 71, -16}));
    // Six bricks at y 65 to 70 take indices 0 to 5, so the slab starts at 6 and its next z row at
    // 6 + 7 = 13.
    EXPECT_EQ(list.cells[13].pos, (BlockPos{-3, 71, -15}));
    for (std::size_t i = 0; i < list.cells.size(); ++i)
        for (std::size_t j = i + 1; j < list.cells.size(); ++j) EXPECT_FALSE(list.cells[i].pos == list.cells[j].pos) << i;
}

// The card follows the block the camera aims at, so the scene's eye must look straight at it.
TEST(PlayFixtures, InspectCameraLooksAtTheTargetBrick) {
    const auto found = scene_row_by_name("ui-hud-inspect");
    ASSERT_TRUE(found);
    const CameraTransform cam = scene_camera(*found->row, 0);
    const glm::vec3 forward = cam.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    const BlockList list = inspect_fixture_blocks();
    std::optional<BlockPos> hit;
    float distance = 0.0f;
    for (int step = 1; step <= 4000 && !hit; ++step) {
        distance = static_cast<float>(step) * 0.01f;
        const glm::vec3 p = cam.translation + forward * distance;
        // Floor, not a plain cast: z -13.5 lies in cell -14, but truncation would give -13.
        const BlockPos cell{static_cast<std::int32_t>(std::floor(p.x)), static_cast<std::int32_t>(std::floor(p.y)),
                            static_cast<std::int32_t>(std::floor(p.z))};
        for (const BlockCell& c : list.cells)
            if (c.pos == cell) hit = cell;
    }
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, INSPECT_TARGET);
    EXPECT_EQ(INSPECT_TARGET.y, 65 + 3);  // the fourth brick
    // The march enters a cell at most one 0.01 step late, so the tolerance is just over one step.
    EXPECT_NEAR(distance, 13.17f, 0.011f);
}

TEST(PlayFixtures, SlowdownNoticeNamesWaterAndTnt) {
    EXPECT_EQ(hud::slowdown::slow_names(SLOWDOWN_SIMS), "Water, TNT");
    EXPECT_LT(SLOWDOWN_PERCENT, 95);  // below the speed at which the banner hides
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_play_fixtures_test
