// The colours scene's ground patches: ten blocks, each on its own 2x2 square of the ground layer.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "client/scene_harness/looks_scenes.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

namespace b = voxel_core::blocks;

TEST(ColoursScene, EachPatchCoversItsOwnSquareOfTheGroundLayer) {
    const BlockList list = colour_patch_blocks();
    ASSERT_EQ(list.cells.size(), 40u);
    std::map<std::uint16_t, std::set<std::pair<std::int32_t, std::int32_t>>> squares;
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    for (const BlockCell& c : list.cells) {
        EXPECT_EQ(c.pos.y, 64) << "the ground layer, under the top face at 65";
        EXPECT_TRUE(seen.insert({c.pos.x, c.pos.z}).second) << "cell " << c.pos.x << "," << c.pos.z << " twice";
        squares[c.block].insert({c.pos.x, c.pos.z});
    }
    ASSERT_EQ(squares.size(), 10u) << "ten different blocks";
    // The corner (least x and z) of a few patches: first and last of each row of five.
    const struct {
        std::uint16_t block;
        std::int32_t x, z;
    } corners[] = {{b::GRASS, -7, -3}, {b::DIRT, 5, -3}, {b::PLANKS, -7, 0}, {b::STONE, 5, 0}, {b::RED_SAND, -1, -3}};
    for (const auto& [block, x, z] : corners) {
        SCOPED_TRACE(::testing::Message() << "block " << block);
        const std::set<std::pair<std::int32_t, std::int32_t>> want{{x, z}, {x + 1, z}, {x, z + 1}, {x + 1, z + 1}};
        EXPECT_EQ(squares[block], want);
    }
}

}  // namespace
}  // namespace client::scene_harness
