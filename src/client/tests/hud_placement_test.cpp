// Which cell a click edits with which item, and the bridge's report.
#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "client/hud/object_tool.hpp"
#include "client/hud/placement.hpp"
#include "game/mirror/cow.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::hud_placement_test {
namespace {

namespace edit = game::protocol::edit;
using hotbar::HotbarItem;

// Each row gives one click to edit_for_click: the targeted cell and face, the eye, the two
// buttons, the held item and the mirrored world. The result is a cell with an edit, or nullopt
// when the click must do nothing. The world is null in all rows but the one that lights TNT.
TEST(HudPlacement, EditForClick) {
    game::mirror::ClientWorld tnt;
    tnt.insert_chunk({0, 0, 0}, game::mirror::share_value<voxel_core::Chunk>(voxel_core::blocks::TNT));
    // A hit is a cell plus the normal of the face looked at. Placing goes to cell plus normal, so
    // y 63 with normal +y gives 64, while breaking and wrecking keep 63. A zero normal names no
    // neighbour, so placing there yields no edit.
    const Target::Hit top{{10, 63, -3}, {0, 1, 0}};
    const Target::Hit no_face{{10, 63, -3}, {0, 0, 0}};
    const Target::Hit on_tnt{{4, 5, 6}, {1, 0, 0}};
    // The height adds up to 71.82. The cannon uses the eye's own cell, rounded down on each axis:
    // (0.5, 71.82, -1.5) becomes {0, 71, -2}. Truncating toward zero would give z -1 instead.
    const glm::vec3 eye(0.5f, 70.2f + 1.62f, -1.5f);
    struct Case {
        const char* name;
        std::optional<Target::Hit> target;
        std::optional<glm::vec3> eye;
        bool breaking, using_item;
        HotbarItem item;
        const game::mirror::ClientWorld* world;
        std::optional<EditChoice> want;
    };
    // Breaking is expressed as Set{0} in the hit cell whatever item is held, and it is checked
    // before use. Ignite picks its cell by what stands there: TNT is lit in its own cell,
    // otherwise the fire goes to the cell before the face. An object never becomes an edit through
    // this path.
    const Case cases[] = {
        {"stone on a top face", top, eye, false, true, edit::Set{1}, nullptr, EditChoice{{10, 64, -3}, edit::Set{1}}},
        {"break", top, eye, true, false, edit::Set{1}, nullptr, EditChoice{{10, 63, -3}, edit::Set{0}}},
        {"break wins over use", top, eye, true, true, edit::Set{1}, nullptr, EditChoice{{10, 63, -3}, edit::Set{0}}},
        {"break without target", std::nullopt, eye, true, false, edit::Set{1}, nullptr, std::nullopt},
        {"no face", no_face, eye, false, true, edit::Set{1}, nullptr, std::nullopt},
        {"pour", top, eye, false, true, edit::Pour{}, nullptr, EditChoice{{10, 64, -3}, edit::Pour{}}},
        {"ignite tnt", on_tnt, eye, false, true, edit::Ignite{}, &tnt, EditChoice{{4, 5, 6}, edit::Ignite{}}},
        {"ignite stone", top, eye, false, true, edit::Ignite{}, nullptr, EditChoice{{10, 64, -3}, edit::Ignite{}}},
        {"cannon at the sky", std::nullopt, glm::vec3(0.5f, 71.82f, -1.5f), false, true, edit::Cannon{}, nullptr,
         EditChoice{{0, 71, -2}, edit::Cannon{}}},
        {"cannon without eye", top, std::nullopt, false, true, edit::Cannon{}, nullptr, std::nullopt},
        {"wreck", top, eye, false, true, edit::Wreck{}, nullptr, EditChoice{{10, 63, -3}, edit::Wreck{}}},
        {"wreck without target", std::nullopt, eye, false, true, edit::Wreck{}, nullptr, std::nullopt},
        {"object", top, eye, false, true, edit::Object{edit::Place{0, 0}}, nullptr, std::nullopt},
        {"no click", top, eye, false, false, edit::Set{1}, nullptr, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edit_for_click(c.target, c.eye, c.breaking, c.using_item, c.item, c.world), c.want) << c.name;
    // Converting a NaN or an out-of-range float to int is undefined in C++, so the cell must be
    // clamped first: NaN becomes 0, 1e20 the largest int32 and -1e20 the smallest.
    const auto nan = edit_for_click(std::nullopt, glm::vec3(NAN, 1e20f, -1e20f), false, true, edit::Cannon{}, nullptr);
    ASSERT_TRUE(nan);
    EXPECT_EQ(nan->cell, (voxel_core::BlockPos{0, INT32_MAX, INT32_MIN}));
}

TEST(HudPlacement, BridgeReport) {
    // The whole text is compared, so key order, the null fields and the fixed verification
    // sentence are all part of what the bridge's readers get.
    const auto pour = edit_report(7, {1, 2, -3}, edit::Pour{});
    EXPECT_EQ(base::json::to_json_text(pour, base::json::Style{false, false, false}),
              R"({"accepted":null,"block":null,"edit_sequence":7,"effect_asserted":false,"item":"water","op":"pour",)"
              R"("pos":[1,2,-3],"state":"queued","verification":"player.edit_status; acceptance does not assert a )"
              R"(lasting world effect"})");
    // Only an edit that sets a block carries a block number and that block's name; the pour above
    // reports a null block and names its item instead.
    const auto set = edit_report(1, {0, 0, 0}, edit::Set{15});
    EXPECT_EQ(*set.find("block"), base::json::Value(15));
    EXPECT_EQ(*set.find("item")->as_string(), "stone_bricks");
    EXPECT_EQ(*set.find("op")->as_string(), "set");
    // Straight up is +y.
    const glm::vec3 up = look_direction(0.0f, glm::radians(90.0f));
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    // A quarter turn of yaw from zero faces -x, so a positive yaw turns toward the west.
    const glm::vec3 west = look_direction(glm::radians(90.0f), 0.0f);
    EXPECT_NEAR(west.x, -1.0f, 1e-6f);
}

}  // namespace
}  // namespace client::hud::hud_placement_test

namespace client::hud::hud_placement_test {
namespace {

TEST(HudPlacement, ObjectToolFollowsTheHeldItem) {
    ObjectTool tool;
    tool.candidate = ObjectTool::Candidate{1, 2, 3, 0, 0, 0};
    tool.feedback = "Action applied";
    tool.pending = 7;
    // R turns the held crate 0, 1, 2, 3, 0; taking it up clears the candidate and the feedback.
    tool = synced_object_tool(tool, 0, false);
    EXPECT_TRUE(tool.holding);
    EXPECT_FALSE(tool.candidate);
    EXPECT_TRUE(tool.feedback.empty());
    EXPECT_EQ(tool.pending, 7u) << "a pending request stays";
    // Each call with the turn flag adds one and wraps after 3. Five turns from 0 end at 1, the
    // rotation that the checks further down rely on.
    for (std::uint8_t want : {1, 2, 3, 0, 1}) {
        tool = synced_object_tool(tool, 0, true);
        EXPECT_EQ(tool.rotation, want);
    }
    // The same crate again keeps what the object tool worked out.
    tool.candidate = ObjectTool::Candidate{1, 2, 3, 0, 1, 0};
    tool = synced_object_tool(tool, 0, false);
    EXPECT_TRUE(tool.candidate);
    // The door keeps the turn and starts afresh; a block in the hand keeps the last kind.
    tool = synced_object_tool(tool, 3, false);
    EXPECT_EQ(tool.kind, 3);
    EXPECT_EQ(tool.rotation, 1);
    EXPECT_FALSE(tool.candidate);
    tool.candidate = ObjectTool::Candidate{};
    // With no object in the hand the turn flag is ignored, and the candidate is dropped because it
    // belonged to the held object.
    tool = synced_object_tool(tool, std::nullopt, true);
    EXPECT_FALSE(tool.holding);
    EXPECT_EQ(tool.kind, 3);
    EXPECT_EQ(tool.rotation, 1) << "no turn without an object";
    EXPECT_FALSE(tool.candidate);

    // As a system: only with the tool present; R only with the input free.
    engine::World w;
    w.init_resource<hotbar::Hotbar>();
    w.init_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    w.init_resource<ui_toolkit::CursorGrab>();
    // Without the resource the system leaves the world as it is; it must not create the tool
    // itself.
    sync_object_tool(w);
    EXPECT_FALSE(w.has_resource<ObjectTool>());
    w.init_resource<ObjectTool>();
    w.resource_mut<hotbar::Hotbar>().slots[0] = *hotbar::palette_item("object:door");
    // R is pressed once and nothing clears the press between the two runs below, so the cursor
    // lock is the only thing that differs: free gives rotation 0, locked gives 1.
    w.resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().press(ui_toolkit::KeyCode{'r'});
    sync_object_tool(w);
    EXPECT_TRUE(w.resource<ObjectTool>().holding);
    EXPECT_EQ(w.resource<ObjectTool>().rotation, 0) << "a free cursor keeps R for the UI";
    w.resource_mut<ui_toolkit::CursorGrab>().mode = ui_toolkit::CursorGrab::Mode::Locked;
    sync_object_tool(w);
    EXPECT_EQ(w.resource<ObjectTool>().rotation, 1);
}

}  // namespace
}  // namespace client::hud::hud_placement_test
