// The object tool's placement checks: origin, hints and what lets a footprint stand.
#include <gtest/gtest.h>

#include <map>

#include "client/objects/object_tool.hpp"
#include "voxel_core/blocks.hpp"

namespace client::objects::object_tool_update_test {
namespace {

using game::objects::Cell;

TEST(ObjectToolPreview, TheTurnedFootprintIsCentredOnTheAimedCell) {
    // The table's 3 x 3 x 2 footprint turned once is 2 wide and 3 deep.
    EXPECT_EQ(preview_origin({10, 5, 10}, 1, 1), (Cell{10, 6, 9}));
    // The origin is one above the hit cell and moves back by (size - 1) / 2, rounded down, on each
    // ground axis. Unturned, 3 wide gives 1 off x and 2 deep gives 0 off z; turned once, the two
    // swap.
    EXPECT_EQ(preview_origin({10, 5, 10}, 1, 0), (Cell{9, 6, 10}));
    EXPECT_EQ(preview_origin({10, 5, 10}, 0, 3), (Cell{10, 6, 10}));
}

TEST(ObjectToolPreview, HintsSayWhyAFootprintCannotStand) {
    // Ground: stone at y 5 and below, air above; some cells hold something else.
    std::map<Cell, std::uint16_t> special;
    // Stands in for the terrain lookup: nullopt means not loaded and 0 is air. The unloaded test
    // comes first, so a special cell at x 100 or beyond would have no effect.
    const auto block = [&](Cell c) -> std::optional<std::uint16_t> {
        if (c[0] >= 100) return std::nullopt;  // not loaded
        if (auto it = special.find(c); it != special.end()) return it->second;
        return c[1] <= 5 ? voxel_core::blocks::STONE : std::uint16_t{0};
    };
    const game::objects::WorldObjects none;
    game::objects::WorldObjects one;
    // A crate in the cell above the ground at (20, 5, 20), for the row that aims at that spot.
    ASSERT_TRUE(game::objects::place_object_checked(one, {7, 0, {20, 6, 20}, 0, 0}));
    // Well away from the cells aimed at, so the player's body blocks only the row that gives its
    // own feet.
    const glm::vec3 far_feet{-50, 6, -50};
    struct Case {
        Cell hit, normal;
        std::uint16_t kind;
        std::map<Cell, std::uint16_t> cells;
        const game::objects::WorldObjects* objects;
        glm::vec3 feet;
        std::optional<std::string_view> hint;
        const char* what;
    };
    const std::uint16_t LEAVES = voxel_core::blocks::LEAVES;
    // Most rows break one condition. Some also fix the order of the checks: x 15000 is unloaded as
    // well as out of bounds, and bounds must win. For the two table rows, cells are visited along
    // x within each z, so (100, 8, 0) comes before (98, 8, 1) but after (99, 8, 0).
    for (const Case& c : std::vector<Case>{
             {{0, 5, 0}, {0, 1, 0}, 0, {}, &none, far_feet, std::nullopt, "a crate on open ground"},
             {{0, 5, 0}, {1, 0, 0}, 0, {}, &none, far_feet, HINT_TOP, "the side of a block"},
             {{15000, 5, 0}, {0, 1, 0}, 0, {}, &none, far_feet, HINT_BOUNDS, "past the world's edge"},
             {{0, 5, 0}, {0, 1, 0}, 0, {{{0, 6, 0}, 26}}, &none, far_feet, std::nullopt, "over a burning cell"},
             {{0, 5, 0}, {0, 1, 0}, 0, {{{0, 6, 0}, LEAVES}}, &none, far_feet, HINT_BLOCKED, "over leaves"},
             {{0, 5, 0}, {0, 1, 0}, 0, {}, &none, {0.5f, 6, 0.5f}, HINT_BLOCKED, "where the player stands"},
             {{20, 5, 20}, {0, 1, 0}, 0, {}, &one, far_feet, HINT_BLOCKED, "on another object"},
             {{100, 5, 0}, {0, 1, 0}, 0, {}, &none, far_feet, HINT_LOADING, "terrain not loaded"},
             // The table's top spans x 98..100 (100 not loaded) and z 0..1: the row z = 0 comes first.
             {{99, 5, 0}, {0, 1, 0}, 1, {{{98, 8, 1}, LEAVES}}, &none, far_feet, HINT_LOADING, "unloaded before leaves"},
             {{99, 5, 0}, {0, 1, 0}, 1, {{{99, 8, 0}, LEAVES}}, &none, far_feet, HINT_BLOCKED, "leaves before unloaded"},
             {{0, 5, 0}, {0, 1, 0}, 0, {{{0, 5, 0}, 0}}, &none, far_feet, HINT_FEET, "a foot over air"},
             {{0, 5, 0}, {0, 1, 0}, 9, {}, &none, far_feet, HINT_TOP, "no such kind"},
         }) {
        // The lookup reads this map by reference, so it must be filled before the preview is asked
        // for.
        special = c.cells;
        const Preview p = object_preview(*c.objects, c.hit, c.normal, c.kind, 0, c.feet, block);
        EXPECT_EQ(p.hint, c.hint) << c.what;
        // A candidate exists exactly when there is no hint, so a refused spot cannot be offered
        // for placing.
        EXPECT_EQ(p.candidate.has_value(), !c.hint.has_value()) << c.what;
    }
}

}  // namespace
}  // namespace client::objects::object_tool_update_test
