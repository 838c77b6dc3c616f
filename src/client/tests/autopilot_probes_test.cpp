// The scripts' world probes and edit checks: column tops from the solid masks, the roof test, the
// grown body box, the edits a player could make by hand, and the paced list of cells.
#include <gtest/gtest.h>

#include "client/autopilot/probes.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_probes_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::flat_world;
using autopilot_test::set;
using voxel_core::BlockPos;

TEST(AutopilotProbes, ColumnTopsComeFromTheMasksAndNeedTheLayersAbove) {
    auto w = flat_world(0);
    EXPECT_EQ(ap::script_world_probe(w, 5, 7), 31);
    set(w, {5, 160, 7}, blocks::STONE);  // layer 5, local 0
    EXPECT_EQ(ap::script_world_probe(w, 5, 7), 160);
    set(w, {6, 191, 7}, blocks::PLANKS);
    EXPECT_EQ(ap::script_world_probe(w, 6, 7), 191);
    // Torches and fire are not solid.
    set(w, {8, 40, 8}, blocks::TORCH);
    EXPECT_EQ(ap::script_world_probe(w, 8, 8), 31);
    // A column whose top layer is missing is unknown, even with the ground loaded.
    (void)w.remove_chunk({0, 5, 0});
    EXPECT_EQ(ap::script_world_probe(w, 9, 9), std::nullopt);
    // A column with nothing solid at all is unknown too.
    game::mirror::ClientWorld empty;
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        empty.insert_chunk({0, y, 0}, std::make_shared<const voxel_core::Chunk>());
    }
    EXPECT_EQ(ap::script_world_probe(empty, 3, 3), std::nullopt);
    EXPECT_EQ(ap::script_world_probe(empty, 40, 3), std::nullopt);
}

TEST(AutopilotProbes, TheRoofTestSeesBlocksAndUnloadedChunksOverTheHead) {
    auto w = flat_world(0);
    const ap::Vec3 feet{10.5f, 32.0f, 10.5f};
    EXPECT_FALSE(ap::roofed_at(w, feet));
    set(w, {10, 35, 10}, blocks::STONE);  // the third cell over the head
    EXPECT_TRUE(ap::roofed_at(w, feet));
    set(w, {10, 35, 10}, blocks::AIR);
    set(w, {10, 36, 10}, blocks::STONE);
    EXPECT_FALSE(ap::roofed_at(w, feet));
    // A corner of the body under a missing chunk: (31.8 + 0.3) lies in chunk column 1.
    EXPECT_TRUE(ap::roofed_at(w, {31.8f, 32.0f, 10.5f}));
    // Above the world it is open.
    EXPECT_FALSE(ap::roofed_at(w, {10.5f, 189.0f, 10.5f}));
}

TEST(AutopilotProbes, TheBodyBoxIsGrownBySevenTenths) {
    const ap::Vec3 p{0.0f, 32.0f, 0.0f};
    struct Case {
        BlockPos cell;
        bool overlaps;
    };
    const Case cases[] = {
        {{0, 32, 0}, true},    {{0, 31, 0}, true},  // the block under the feet
        {{0, 30, 0}, false},   {{0, 34, 0}, true},  {{0, 35, 0}, false},
        {{1, 32, 0}, false},   // its near face exactly 1.0 m from the centre line
        {{-2, 32, 0}, false},  {{-1, 32, 0}, true}, {{0, 32, 1}, false}, {{0, 32, -1}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ap::body_overlaps_cell(p, c.cell), c.overlaps) << c.cell.x << " " << c.cell.y << " " << c.cell.z;
    }
}

TEST(AutopilotProbes, EditsAreThoseAPlayerCouldMake) {
    auto w = flat_world(0);
    set(w, {3, 32, 8}, blocks::FIRE);
    set(w, {4, 32, 8}, blocks::STONE);
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.pos = {8.0f, 32.0f, 8.0f};
    struct Case {
        const char* what;
        BlockPos cell;
        ap::ScriptEdit request;
        bool made;
    };
    const Case cases[] = {
        {"break the block under the feet", {8, 31, 8}, ap::set_request(blocks::AIR), false},
        {"break the ground a step away", {10, 31, 8}, ap::set_request(blocks::AIR), true},
        {"break air", {10, 32, 8}, ap::set_request(blocks::AIR), false},
        {"break fire", {3, 32, 8}, ap::set_request(blocks::AIR), false},
        {"place into fire", {3, 32, 8}, ap::set_request(blocks::PLANKS), true},
        {"place into stone", {4, 32, 8}, ap::set_request(blocks::PLANKS), false},
        {"place where the player stands", {8, 32, 8}, ap::set_request(blocks::PLANKS), false},
        {"pour into air", {10, 32, 8}, ap::tool_request(ap::OP_POUR), true},
        {"pour into stone", {4, 32, 8}, ap::tool_request(ap::OP_POUR), false},
        {"ignite stone: no cell rule", {4, 32, 8}, ap::tool_request(ap::OP_IGNITE), true},
        {"cannon at the eye", {8, 33, 8}, ap::tool_request(ap::OP_CANNON), true},
        {"reach exactly 5 m", {13, 33, 8}, ap::set_request(blocks::PLANKS), true},
        {"6 m away", {14, 33, 8}, ap::set_request(blocks::PLANKS), false},
        {"chunk not loaded", {8, 33, 33}, ap::tool_request(ap::OP_IGNITE), false},
        {"object operation", {10, 32, 8}, ap::tool_request(1), false},
    };
    for (const Case& c : cases) {
        const auto e = ap::emit_edit(ctx, c.cell, c.request);
        ASSERT_EQ(e.has_value(), c.made) << c.what;
        if (!e) continue;
        EXPECT_EQ(e->cell, c.cell) << c.what;
        EXPECT_EQ(e->op, c.request.op) << c.what;
        EXPECT_EQ(e->block, c.request.block) << c.what;
        EXPECT_FALSE(e->direct) << c.what;
    }
    // Just past 5 m: the eye 5.01 m from the cell's near face.
    ctx.pos.x = 7.99f;
    EXPECT_FALSE(ap::emit_edit(ctx, {13, 33, 8}, ap::set_request(blocks::PLANKS)));
}

TEST(AutopilotProbes, PacedEditsWorkDownTheListAndGiveUpAfter320Ticks) {
    auto w = flat_world(0);
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.pos = {8.0f, 32.0f, 8.0f};
    ap::ScriptState s;
    s.tick = 100;
    s.stage_tick = 100;
    // Off the fourth tick nothing happens.
    s.tick = 101;
    EXPECT_FALSE(ap::paced_edit(s, ctx, {10, 32, 8}, ap::set_request(blocks::STONE), 4));
    EXPECT_EQ(s.step, 0u);
    // On it, a placement that can be made is made and the step moves on.
    s.tick = 104;
    const auto placed = ap::paced_edit(s, ctx, {10, 32, 8}, ap::set_request(blocks::STONE), 4);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->cell, (BlockPos{10, 32, 8}));
    EXPECT_EQ(s.step, 1u);
    EXPECT_EQ(s.stage_tick, 104u);
    // A break of a cell that is already air moves on without an edit.
    s.tick = 108;
    EXPECT_FALSE(ap::paced_edit(s, ctx, {11, 32, 8}, ap::set_request(blocks::AIR), 4));
    EXPECT_EQ(s.step, 2u);
    // A placement out of reach is tried again every fourth tick, and given up at 320 ticks.
    for (std::uint32_t t = 112; t < 108 + 320; t += 4) {
        s.tick = t;
        ASSERT_FALSE(ap::paced_edit(s, ctx, {20, 33, 8}, ap::set_request(blocks::STONE), 4));
        ASSERT_EQ(s.step, 2u) << t;
    }
    EXPECT_FALSE(s.failed_cell);
    s.tick = 108 + 320;
    EXPECT_FALSE(ap::paced_edit(s, ctx, {20, 33, 8}, ap::set_request(blocks::STONE), 4));
    EXPECT_EQ(s.step, 3u);
    EXPECT_TRUE(s.failed_cell);
    // At the limit the stage gets no more edits.
    s.step = 4;
    s.tick = s.stage_tick + 4;
    EXPECT_FALSE(ap::paced_edit(s, ctx, {12, 32, 8}, ap::set_request(blocks::STONE), 4));
    EXPECT_EQ(s.step, 4u);
}

}  // namespace

}  // namespace client_autopilot_probes_test
