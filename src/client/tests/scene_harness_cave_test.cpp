// The deep cave scenes' darkness by sky light: the level-0 verdict on made-up grids at its
// bounds, the interior filter, and the level grid cast through a sealed room and the same room
// opened to the sky.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/cave_checks.hpp"
#include "client/tests/cave_room.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client_scene_harness_cave_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace client::scene_harness;

constexpr std::uint32_t W = 64, H = 48, COLS = W / 2, ROWS = H / 2;

// Sets the top-left pixel of cell i, the one the verdict reads.
void paint(std::vector<std::uint8_t>& image, std::size_t i, std::uint8_t grey) {
    const std::size_t p = 4 * (2 * (i / COLS) * W + 2 * (i % COLS));
    image[p] = image[p + 1] = image[p + 2] = grey;
}

TEST(CaveLevels, VerdictOnTheLevelZeroCells) {
    struct Case {
        const char* what;
        std::size_t cells;                     // level-0 cells from the first
        std::uint8_t grey;                     // theirs, /255
        std::vector<std::size_t> threes;       // of them at 3/255
        int bright_rows, bright_cols;          // a block of cells at 40/255 from cell (3, 1)
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"100 cells at 2/255", 100, 2, {}, 0, 0, std::nullopt},
        {"one of 100 at 3/255", 100, 2, {7}, 0, 0, "level-0 mean luma 2.01/255 > 2/255"},
        {"99 cells", 99, 2, {}, 0, 0, "99 level-0 samples < 100"},
        {"a bright patch of 4 x 4 cells", 400, 0, {}, 4, 4, "level-0 cluster of 64 px brighter than 16/255 (max 64 px)"},
        {"a bright patch of 3 x 5 cells", 400, 0, {}, 3, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(4ull * W * H, 0);
        std::vector<LevelSample> grid(COLS * ROWS);
        for (std::size_t i = 0; i < c.cells; ++i) grid[i] = {1, 0}, paint(image, i, c.grey);
        for (const std::size_t i : c.threes) paint(image, i, 3);
        for (int r = 0; r < c.bright_rows; ++r)
            for (int k = 0; k < c.bright_cols; ++k) paint(image, static_cast<std::size_t>((r + 1) * COLS + k + 3), 40);
        // Brighter cells of other levels take no part.
        grid[COLS * 20] = {1, 9}, paint(image, COLS * 20, 250);
        std::vector<std::string> info;
        EXPECT_EQ(cave_level_verdict("cave-deep-x", image, W, H, grid, info), c.failure) << c.what;
        ASSERT_EQ(info.size(), 2u) << c.what;
    }
    std::vector<std::string> info;
    EXPECT_EQ(cave_level_verdict("cave-deep-noon", std::vector<std::uint8_t>(4, 0), 1, 1, {}, info), "0 level-0 samples < 100")
        << "an image under 2 x 2 pixels has an empty grid";
    EXPECT_EQ(info.back(), "scene cave-deep-noon: level 0: 0 samples, mean luma 0.00/255 (max 2), largest cluster > 16/255 0 px (max 64)");
    EXPECT_TRUE(is_deep_cave_scene("cave-deep-x"));
    EXPECT_FALSE(is_deep_cave_scene("cave-deeper"));
    EXPECT_FALSE(is_deep_cave_scene("cave"));
}

TEST(CaveLevels, InteriorKeepsCellsInsideOnePatch) {
    constexpr std::uint32_t C = 6, R = 4;
    std::vector<LevelSample> grid(C * R, LevelSample{1, 3});
    grid[1 * C + 1] = {1, 4};  // a cell of another level
    grid[2 * C + 2] = {0, 0};  // a cell with no level
    const std::vector<LevelSample> kept = interior_levels(grid, C, R);
    std::vector<int> has;
    for (const LevelSample& s : kept) has.push_back(s.has_level);
    // The border ring goes, and so does every cell beside the two odd ones (or one of them).
    EXPECT_EQ(has, (std::vector<int>{0, 0, 0, 0, 0, 0,  0, 0, 0, 1, 1, 0,  0, 0, 0, 0, 1, 0,  0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kept[2 * C + 4].level, 3);
}

using client::scene_harness::test_worlds::cave_room;

TEST(CaveLevels, TheGridReadsTheSkyLightOfTheSurfacesSeen) {
    const CaptureCamera camera{glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(16.0f, 14.0f, 16.0f)};
    const std::vector<std::uint8_t> dark(4ull * W * H, 1);
    std::vector<std::string> info;
    EXPECT_EQ(cave_checks("cave-deep-noon", dark, W, H, camera, cave_room(false), info), std::nullopt) << info.back();
    EXPECT_TRUE(info.back().starts_with("scene cave-deep-noon: level 0: 660 samples, mean luma 1.00/255")) << info.back();
    const std::vector<std::uint8_t> lit(4ull * W * H, 40);
    EXPECT_EQ(cave_checks("cave-deep-noon", lit, W, H, camera, cave_room(false), info), "level-0 mean luma 40.00/255 > 2/255");
    // Open to the sky, every surface of the room is at level 15: nothing is left to judge.
    EXPECT_EQ(cave_checks("cave-deep-noon", lit, W, H, camera, cave_room(true), info), "0 level-0 samples < 100");
    EXPECT_TRUE(info[info.size() - 2].find("level samples [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 660]") != std::string::npos)
        << info[info.size() - 2];
    info.clear();
    EXPECT_EQ(cave_checks("cave", lit, W, H, camera, cave_room(false), info), std::nullopt);
    EXPECT_TRUE(info.empty());
}

}  // namespace

}  // namespace client_scene_harness_cave_test
