// The river, dam and drain scripts on the puppet over a flat world (ground top 31), each given a
// site as a finished search would have left it: their stage cycles, edits and counters, the swim's
// progress along the current, and the faults of a stage or a site the script cannot have.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/autopilot/runner.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_water_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::Puppet;
using voxel_core::BlockPos;
using K = ap::ScriptKind;
using St = ap::ScriptStage;

constexpr float PI = std::numbers::pi_v<float>;

// A river column at (x, 0) flowing to +x, its cross-section along z (columns z0 .. z0 + n - 1)
// from the ground up to one above `level`.
ap::RiverSite river(std::int32_t x, std::int32_t z0, std::int32_t n, std::int32_t level) {
    // Fields not set here keep the defaults of RiverSite, so the cross axis is z alone. As an
    // example, river(10, 0, 3, 34) gives columns z 0 to 2, c = 2 and 3 * 4 = 12 cells.
    ap::RiverSite r;
    r.x = x;
    r.z = z0;
    r.flow_x = 1.0f;
    r.axis_z = 1;
    r.level = level;
    r.c = n - 1;
    for (std::int32_t z = z0; z < z0 + n; ++z) {
        // Each column is filled from the bottom up before the next one starts. The dam test
        // compares the script's edits with this order one by one, so changing the loops changes
        // what it expects.
        for (std::int32_t y = 32; y <= level + 1; ++y) r.cells.push_back({x, y, z});
    }
    return r;
}

// Builds a puppet whose search already counts as finished. With `picked` set, the pick keeps the
// records given here instead of searching the flat world, which has no water to find.
Puppet with_site(K kind, std::optional<ap::RiverSite> r, std::optional<ap::LakeSite> l = std::nullopt) {
    ap::ScriptState s = ap::ScriptState::make(kind, 42, 0);
    s.water.picked = true;
    s.water.river = std::move(r);
    s.water.lake = std::move(l);
    return Puppet(std::move(s), 3);
}

// Follows one whole round, from the pick to the second swim. The column is one wide and its level
// is the ground top, so the swim is really a walk along +x with nothing in its way.
TEST(AutopilotWater, RiverSwimsSixtyFourMetresDownstreamAndFliesBack) {
    Puppet p = with_site(K::River, river(10, 0, 1, 31));
    ASSERT_TRUE(p.run_until(St::Approach, 2));
    ASSERT_TRUE(p.run_until(St::Swim, 4000)) << ap::stage_name(p.state.stage);
    EXPECT_LT(std::hypot(p.ctx.pos.x - 10.5f, p.ctx.pos.z - 0.5f), 1.5f);
    // The start is read only once the swim begins, because the approach may stop up to 1.5 m from
    // the column's middle.
    const float start_x = p.ctx.pos.x;
    const std::uint32_t swim_tick = p.state.tick;
    ASSERT_TRUE(p.run_until(St::Back, 2880));
    // A swim cut off by time would use up the 2880 ticks, 45 s at 64 ticks a second. Ending sooner
    // shows that the 64 m were reached first.
    EXPECT_LT(p.state.tick - swim_tick, 2879u) << "ended by its distance";
    EXPECT_GE(p.state.swum, 64.0f);
    // The flow is +x, so progress along the current must equal the change in x. The half metre
    // leaves room for the ticks at either end.
    EXPECT_NEAR(p.ctx.pos.x - start_x, p.state.swum, 0.5f);
    EXPECT_NEAR(p.state.distance, p.state.swum, 1e-3);
    EXPECT_EQ(p.state.done_count, 0u);
    ASSERT_TRUE(p.run_until(St::Swim, 4000));
    // The round counts when the flight back is over and the next swim starts, not when the swim
    // ends; `swum` starts again from zero at the same moment.
    EXPECT_EQ(p.state.done_count, 1u);
    EXPECT_EQ(p.state.swum, 0.0f);
    // Pick and Approach come only once: later rounds alternate between Swim and Back.
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Approach, St::Swim, St::Back, St::Swim}));
}

TEST(AutopilotWater, ASwimAgainstAWallEndsAfter192StuckTicks) {
    Puppet p = with_site(K::River, river(10, 0, 1, 31));
    ASSERT_TRUE(p.run_until(St::Swim, 4000));
    // The wall stands in the block column just ahead of the puppet. It is eight high because the
    // swim holds jump, and a low wall could be climbed. The cast works as a floor here since x is
    // positive.
    for (std::int32_t y = 32; y < 40; ++y) autopilot_test::set(p.world, {static_cast<std::int32_t>(p.ctx.pos.x) + 1, y, 0}, blocks::STONE);
    const std::uint32_t swim_tick = p.state.tick;
    ASSERT_TRUE(p.run_until(St::Back, 2880));
    // The bound is looser than 192 because the puppet first covers the short way to the wall, and
    // only then do the stuck ticks add up.
    EXPECT_LT(p.state.tick - swim_tick, 400u);
    EXPECT_LT(p.state.swum, 1.0f);
}

// The swim's bookkeeping from positions the test sets: progress against the flow counts nothing,
// and a current at the feet turns the flow followed.
TEST(AutopilotWater, SwimProgressCountsOnlyAlongTheCurrent) {
    // There is no puppet here: the stage is run directly, so the script's output moves nothing and
    // the position changes only through `step`.
    auto w = autopilot_test::flat_world(1);
    ap::ScriptState s = ap::ScriptState::make(K::River, 42, 0);
    s.water.picked = true;
    s.water.river = river(10, 0, 1, 31);
    s.stage = St::Swim;
    ap::ScriptContext ctx;
    ctx.world = &w;
    ap::ScriptOutput out;
    const auto step = [&](float dx) {
        ctx.pos.x += dx;
        ap::run_script_stage(out, s, ctx);
    };
    ctx.pos = {10.5f, 32.0f, 0.5f};
    // Progress is the difference between two positions, so the first call can only store one.
    // Counting from a default position would add a false distance.
    step(0.0f);
    EXPECT_EQ(s.swum, 0.0f) << "no earlier position";
    for (int i = 0; i < 10; ++i) step(0.25f);
    EXPECT_NEAR(s.swum, 2.5f, 1e-4);
    // These steps bring x back to exactly 10.5, since 0.25 has no rounding error. The feet are
    // therefore in cell 10 again, where the water is placed below.
    for (int i = 0; i < 10; ++i) step(-0.25f);
    EXPECT_NEAR(s.swum, 2.5f, 1e-4) << "upstream adds nothing";
    // Yaw 0 looks along -z and positive yaw turns toward -x, so following a flow to +x means -PI /
    // 2.
    EXPECT_FLOAT_EQ(out.yaw, -PI / 2.0f);
    EXPECT_TRUE(out.jump);
    EXPECT_EQ(out.forward, 1);
    // Water at the feet cell flowing to -x (direction 8 of 16).
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    (*levels)[voxel_core::cell_index(10, 0, 0)] = 15;
    // Chunk (0, 1, 0) begins at y 32, so local cell (10, 0, 0) is the one the feet are in. The
    // level is stored for each cell, the current for each column.
    w.levels[{0, 1, 0}] = levels;
    w.currents[{0, 1, 0}].fill(0);
    // The direction sits in the upper four bits. 8 of 16 is half a turn from +x, which gives -x.
    w.currents[{0, 1, 0}][voxel_core::column_index(10, 0)] = (8 << 4) | 2;
    step(0.0f);
    EXPECT_NEAR(s.flow_dir.x, -1.0f, 1e-6);
    EXPECT_NEAR(out.yaw, PI / 2.0f, 1e-5);
    // The same move to -x that added nothing before now counts: 2.5 + 0.5 = 3.0. Had the script
    // kept the site's own flow, the sum would have stayed at 2.5.
    step(-0.5f);
    EXPECT_NEAR(s.swum, 3.0f, 1e-4);
}

TEST(AutopilotWater, DamBuildsTheCrossSectionWatchesAndBreaksItFromTheLastCell) {
    // Three columns of 4 cells (y 32 to 35), flow +x: the stand points lie 2 m along +z.
    Puppet p = with_site(K::Dam, river(10, 0, 3, 34));
    // A copy taken before the run, so that the edits are compared with the site as it was given.
    const auto cells = p.state.water.river->cells;
    ASSERT_TRUE(p.run_until(St::Build, 4000)) << ap::stage_name(p.state.stage);
    EXPECT_LT(std::hypot(p.ctx.pos.x - 10.5f, p.ctx.pos.z - 2.5f), 1.5f);
    // The limit allows 320 ticks, or 5 s, for each of the 12 cells.
    ASSERT_TRUE(p.run_until(St::Watch, 12 * 320));
    EXPECT_EQ(p.state.build_count, 1u);
    ASSERT_EQ(p.edits.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(p.edits[i].cell, cells[i]) << i;
        EXPECT_EQ(p.edits[i].block, blocks::DIRT) << i;
        EXPECT_EQ(p.world.block_at(cells[i]), blocks::DIRT) << i;
    }
    const std::uint32_t watch_tick = p.state.tick;
    // The watch lasts 1920 ticks, 30 s; the limit is one tick more, and the next check pins the
    // exact length.
    ASSERT_TRUE(p.run_until(St::Break, 1921));
    EXPECT_EQ(p.state.tick - watch_tick, 1920u);
    EXPECT_EQ(p.edits.size(), cells.size()) << "no edit while watching";
    ASSERT_TRUE(p.run_until(St::Build, 12 * 320));
    EXPECT_EQ(p.state.done_count, 1u);
    ASSERT_EQ(p.edits.size(), 2 * cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Breaking runs backwards through the list: edit 12 takes cell 11, (10, 35, 2), and edit
        // 23 takes cell 0. Each column thus comes down from its top.
        EXPECT_EQ(p.edits[cells.size() + i].cell, cells[cells.size() - 1 - i]) << i;
        EXPECT_EQ(p.edits[cells.size() + i].block, blocks::AIR) << i;
    }
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Approach, St::Build, St::Watch, St::Break, St::Build}));
}

TEST(AutopilotWater, DrainDigsTheTrenchWatchesAndFillsItInReverse) {
    ap::LakeSite lake;
    lake.pond = {0, 0, 20, 20, 3, 31, 4};
    lake.shore_x = 20;
    lake.shore_z = 30;
    // Two layers of two column pairs make 8 cells, with the whole upper layer before the lower
    // one, as the lake search lists them.
    for (std::int32_t y : {31, 30}) {
        for (std::int32_t z : {24, 25}) {
            lake.dig_cells.push_back({20, y, z});
            lake.dig_cells.push_back({21, y, z});
        }
    }
    Puppet p = with_site(K::Drain, std::nullopt, lake);
    ASSERT_TRUE(p.run_until(St::Dig, 4000)) << ap::stage_name(p.state.stage);
    ASSERT_TRUE(p.run_until(St::Watch, 8 * 320));
    EXPECT_EQ(p.state.build_count, 1u);
    ASSERT_EQ(p.edits.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(p.edits[i].cell, lake.dig_cells[i]) << i;
        EXPECT_EQ(p.world.block_at(lake.dig_cells[i]), blocks::AIR) << i;
    }
    ASSERT_TRUE(p.run_until(St::Fill, 641));
    ASSERT_TRUE(p.run_until(St::Dig, 8 * 320));
    EXPECT_EQ(p.state.done_count, 1u);
    ASSERT_EQ(p.edits.size(), 16u);
    for (std::size_t i = 0; i < 8; ++i) {
        // Filling starts with the last cell dug: edit 8 is cell 7, (21, 30, 25). The lower layer
        // is closed before the upper one.
        EXPECT_EQ(p.edits[8 + i].cell, lake.dig_cells[7 - i]) << i;
        EXPECT_EQ(p.world.block_at(lake.dig_cells[i]), blocks::DIRT) << i;
    }
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Approach, St::Dig, St::Watch, St::Fill, St::Dig}));
}

TEST(AutopilotWater, AnEmptyTrenchGoesFromDigStraightToWatch) {
    ap::LakeSite lake;
    lake.pond = {0, 0, 20, 20, 3, 31, 4};
    // With no cells to dig, the target falls back from the trench to the middle of the pond.
    Puppet p = with_site(K::Drain, std::nullopt, lake);
    ASSERT_TRUE(p.run_until(St::Dig, 4000));
    EXPECT_LT(std::hypot(p.ctx.pos.x - 20.5f, p.ctx.pos.z - 20.5f), 1.5f) << "the pond's centre";
    const std::uint32_t dig_tick = p.state.tick;
    ASSERT_TRUE(p.run_until(St::Watch, 2));
    EXPECT_EQ(p.state.tick, dig_tick + 1);
    // A trench with nothing to dig still counts as built, so the cycle goes on as usual.
    EXPECT_EQ(p.state.build_count, 1u);
    EXPECT_TRUE(p.edits.empty());
}

TEST(AutopilotWater, WithoutASiteEachScriptStandsStillForTheRun) {
    for (K kind : {K::River, K::Dam, K::Drain}) {
        ap::ScriptState s = ap::ScriptState::make(kind, 42, 0);
        // `picked` stays unset here, so a real search runs, and it ends without a site because the
        // flat world has no water table.
        s.water.world_kind = voxel_core::worldgen::WorldgenKind::Flat;
        Puppet p(std::move(s), 1);
        p.run(200);
        EXPECT_EQ(p.state.stage, St::Rest) << ap::script_name(kind);
        // One failure after 200 ticks shows that the script rests for good and does not search
        // again on later ticks.
        EXPECT_EQ(p.state.search_failures, 1u) << ap::script_name(kind);
        EXPECT_EQ(p.last.forward, 0);
        EXPECT_FALSE(p.last.fly || p.last.jump || p.last.up);
        EXPECT_EQ(p.last.yaw, 0.0f);
        EXPECT_TRUE(p.edits.empty());
    }
}

TEST(AutopilotWater, AForeignStageOrAMissingSiteStopsTheProgram) {
    struct Case {
        K kind;
        St stage;
        bool with_site;
        const char* message;
    };
    const Case cases[] = {
        {K::River, St::Build, true, "stage Build is not a stage of the river script"},
        {K::Dam, St::Swim, true, "stage Swim is not a stage of the dam script"},
        {K::Drain, St::Break, true, "stage Break is not a stage of the drain script"},
        {K::River, St::Swim, false, "the river script is in stage Swim without its water site"},
        {K::Dam, St::Watch, false, "the dam script is in stage Watch without its water site"},
        {K::Drain, St::Fill, false, "the drain script is in stage Fill without its water site"},
    };
    const auto w = autopilot_test::flat_world(1);
    for (const auto& c : cases) {
        ap::ScriptState s = ap::ScriptState::make(c.kind, 42, 0);
        s.stage = c.stage;
        if (c.with_site) {
            // Both kinds of site are filled in, so whichever script runs has its own and the stage
            // is the only thing left to refuse. An empty lake is enough, as its contents are never
            // reached.
            s.water.river = river(10, 0, 1, 31);
            s.water.lake = ap::LakeSite{};
        }
        ap::ScriptContext ctx;
        ctx.world = &w;
        ap::ScriptOutput out;
        // The death test runs the call in a child process and matches the message as a regular
        // expression against its error output, so the loop carries on with the next case.
        EXPECT_DEATH(ap::run_script_stage(out, s, ctx), c.message);
    }
}

}  // namespace

}  // namespace client_autopilot_water_test
