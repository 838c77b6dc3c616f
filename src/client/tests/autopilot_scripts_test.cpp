// The scripts' stage sequences on the kinematic puppet over a flat world: what each builds, when
// it strikes, and how the roaming scripts move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_scripts_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::Puppet;
using K = ap::ScriptKind;
using St = ap::ScriptStage;

// Both the operation and the block must match, so a tool request that happens to carry the same
// block value is not counted as a placement.
std::size_t count_block(const std::vector<ap::ScriptEdit>& edits, std::uint8_t op, std::uint16_t block) {
    return static_cast<std::size_t>(std::count_if(edits.begin(), edits.end(), [&](const ap::ScriptEdit& e) {
        return e.op == op && e.block == block;
    }));
}

TEST(AutopilotScripts, TntBoxesEightTntInFortyPlanksLightsOneAndRuns) {
    Puppet p(ap::ScriptState::make(K::Tnt, 42, 0));
    ASSERT_TRUE(p.run_until(St::Retreat, 4000)) << ap::stage_name(p.state.stage);
    // The puppet looks at the stage once a tick and notes only changes, so this list would not
    // show a stage that was entered and left within a single tick.
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Walk, St::Build, St::Settle, St::Ignite, St::Retreat}));
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::TNT), 8u);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::PLANKS), 40u);
    // The 8 TNT and 40 planks make 48 placements and the ignition is the 49th edit, which is why
    // the pacing loop below stops before index 48.
    ASSERT_EQ(p.edits.size(), 49u);
    const ap::ScriptEdit ignite = p.edits.back();
    EXPECT_EQ(ignite.op, ap::OP_IGNITE);
    // The puppet writes only OP_SET edits into its world, so the TNT is still there to be checked
    // after it was lit.
    EXPECT_EQ(p.world.block_at(ignite.cell), blocks::TNT);
    EXPECT_EQ(p.state.done_count, 1u);
    // Each cell came four ticks after the one before, layer by layer from the ground up.
    for (std::size_t i = 1; i < 48; ++i) {
        EXPECT_EQ(p.edit_ticks[i] - p.edit_ticks[i - 1], 4u) << i;
        EXPECT_GE(p.edits[i].cell.y, p.edits[i - 1].cell.y) << i;
    }
    // The run away ends 12 m west of the site, and 640 ticks later a new cycle picks a site.
    const std::uint32_t retreat = p.state.stage_tick;
    // 600 ticks is long enough to finish the run but short of the 640 at which the stage ends, so
    // the position is read while the player still waits at the far end.
    p.run(600);
    EXPECT_NEAR(p.ctx.pos.x, static_cast<float>(p.state.site.x) + 0.5f - 12.0f, 0.5f);
    ASSERT_TRUE(p.run_until(St::Pick, 100));
    EXPECT_EQ(p.state.stage_tick - retreat, 640u);
}

TEST(AutopilotScripts, DemolishCyclesThroughItsStagesAndCutsThePillarTop) {
    Puppet p(ap::ScriptState::make(K::Demolish, 42, 0));
    // Rest is awaited before Pick because the script starts in Pick: waiting for Pick at once
    // could be met by the opening stage instead of the second cycle.
    ASSERT_TRUE(p.run_until(St::Rest, 4000)) << ap::stage_name(p.state.stage);
    ASSERT_TRUE(p.run_until(St::Pick, 2000)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Walk, St::Build, St::Settle, St::Break, St::Watch,
                                                St::Rest, St::Pick}));
    // The ninth cell ends the build; the break takes the pillar's top, under the arm's first plank.
    ASSERT_EQ(p.edits.size(), 10u);
    // 6 stone and 3 planks are the nine build cells; the tenth edit is the break.
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::STONE), 6u);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::PLANKS), 3u);
    const auto& cut = p.edits.back();
    EXPECT_EQ(cut.block, blocks::AIR);
    // The cut cell is given relative to the site the script picked, so the check holds wherever
    // that site lies.
    EXPECT_EQ(cut.cell, (voxel_core::BlockPos{p.state.site.x + 2, p.state.site.y + 6, p.state.site.z}));
    EXPECT_EQ(p.state.done_count, 1u);
    // The cycle starts again 1280 ticks after the run's start at the earliest.
    EXPECT_GE(p.stages.back().tick, 1280u);
}

TEST(AutopilotScripts, CannonShootsTenBallsTheFirstAt127TicksAndFollowsTheBridge) {
    Puppet p(ap::ScriptState::make(K::Cannon, 42, 0));
    ASSERT_TRUE(p.run_until(St::Shoot, 6000)) << ap::stage_name(p.state.stage);
    // run_until returns on the very tick that enters Shoot, so the 127 ticks below are counted
    // from the stage's entry.
    const std::uint32_t shoot = p.state.tick;
    const auto site = p.state.site;
    const std::size_t built = p.edits.size();
    EXPECT_EQ(built, 10u);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::BRICKS), 6u);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::PLANKS), 4u);
    p.run(127);
    // Exactly one new edit after 127 ticks proves two things: the shot came, and none came
    // earlier, as the next line pins it to the last of those ticks.
    ASSERT_EQ(p.edits.size(), built + 1) << "the first shot";
    EXPECT_EQ(p.edit_ticks.back() - shoot, 127u);
    EXPECT_EQ(p.edits.back().op, ap::OP_CANNON);
    // Aimed at the first bridge plank; with it gone, at the next one.
    const float yaw_first = p.last.yaw;
    // A cannon shot changes nothing in the puppet's world, so the test takes the plank away by
    // hand to make the script choose another target.
    autopilot_test::set(p.world, {site.x + 2, site.y + 6, site.z - 1}, blocks::AIR);
    p.tick();
    EXPECT_NE(p.last.yaw, yaw_first);
    ASSERT_TRUE(p.run_until(St::Pick, 10 * 128));
    // The count starts from the build's ten edits and includes the shot already seen, so a cycle
    // is ten shots in total, not ten more.
    EXPECT_EQ(p.edits.size(), built + 10);
    EXPECT_EQ(p.state.done_count, 1u);
}

TEST(AutopilotScripts, WreckHangsItsBallOnlyFromASolidArmEnd) {
    Puppet p(ap::ScriptState::make(K::Wreck, 42, 0));
    ASSERT_TRUE(p.run_until(St::Hang, 8000)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Walk, St::Build, St::Rise, St::Top, St::Settle, St::Hang}));
    // The 55 edits are all made before Hang; the hang request itself comes on the tick after the
    // stage is entered, which leaves a gap to change the world in.
    EXPECT_EQ(p.edits.size(), 55u);
    p.tick();
    EXPECT_EQ(p.state.stage, St::Watch);
    EXPECT_EQ(p.edits.back().op, ap::OP_WRECK);
    EXPECT_EQ(p.state.done_count, 1u);

    // Without the arm's end the hang counts nothing and picks again.
    Puppet q(ap::ScriptState::make(K::Wreck, 42, 0));
    // The same kind, seed and slot on the same flat world bring the second puppet to the same
    // point, so the missing block is the only difference between the two runs.
    ASSERT_TRUE(q.run_until(St::Hang, 8000));
    const auto s = q.state.site;
    autopilot_test::set(q.world, {s.x + 2, s.y + 10, s.z + 2}, blocks::AIR);
    q.tick();
    EXPECT_EQ(q.state.stage, St::Pick);
    EXPECT_EQ(q.state.done_count, 0u);
    // Still 55 edits: the arm's end is tested before the request is made, so a failed hang sends
    // nothing at all.
    EXPECT_EQ(q.edits.size(), 55u);
}

// A chunk radius of 16 with 32-block chunks loads x from -512 to 543, which leaves room for the
// flight to x = 400 and for a site round it.
TEST(AutopilotScripts, FireFliesOutFourHundredMetresBuildsAHutAndLightsIt) {
    Puppet p(ap::ScriptState::make(K::Fire, 42, 0), 16);
    ASSERT_TRUE(p.run_until(St::Out, 2));
    ASSERT_TRUE(p.run_until(St::Pick, 64 * 120)) << ap::stage_name(p.state.stage);
    EXPECT_NEAR(p.ctx.pos.x, 400.5f, 8.0f);
    EXPECT_NEAR(p.ctx.pos.z, 0.5f, 8.0f);
    ASSERT_TRUE(p.run_until(St::Leave, 4000)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::PLANKS), 25u);
    EXPECT_EQ(p.edits.back().op, ap::OP_IGNITE);
    // Douse: nothing burns in the puppet's world, so the stage ends at once.
    p.state.stage = St::Douse;
    // A stage forced from outside needs its start tick set as well, or it would be timed from the
    // start of the stage before it. The earlier ignition left no fire block, since the puppet
    // applies only OP_SET.
    p.state.stage_tick = p.state.tick;
    p.run(4);
    EXPECT_EQ(p.state.stage, St::Pick);
    // A burning cell without water gets the pour.
    const auto s = p.state.site;
    autopilot_test::set(p.world, {s.x + 3, s.y + 2, s.z}, blocks::FIRE);
    p.state.stage = St::Douse;
    p.state.stage_tick = p.state.tick;
    // This moves only the script's view of the player. The puppet's move step copies player.pos
    // back into ctx.pos, so the position holds for the first tick and not beyond a completed move.
    p.ctx.pos = {static_cast<float>(s.x) + 0.5f, static_cast<float>(s.y + 1), static_cast<float>(s.z) + 0.5f};
    p.run(4);
    ASSERT_EQ(p.edits.back().op, ap::OP_POUR);
    EXPECT_EQ(p.edits.back().cell, (voxel_core::BlockPos{s.x + 3, s.y + 2, s.z}));
}

TEST(AutopilotScripts, WalkRoamsFromTheSpawnAndFlyCirclesAboveTheGround) {
    Puppet walk(ap::ScriptState::make(K::Walk, 42, 0), 5);
    float far = 0.0f;
    for (int i = 0; i < 64 * 30; ++i) {
        walk.tick();
        // The greatest distance is kept rather than the last one, because a roaming player may be
        // back near the spawn when the run ends.
        far = std::max(far, std::hypot(walk.ctx.pos.x - 0.5f, walk.ctx.pos.z - 0.5f));
    }
    EXPECT_GE(far, 8.0f);
    EXPECT_NEAR(walk.ctx.pos.y, 32.0f, 0.01f);

    ap::ScriptState s = ap::ScriptState::make(K::Fly, 42, 0);
    // The radius is drawn when the state is made, so it is read here before the puppet takes its
    // own copy of the state.
    const float radius = s.fly_radius;
    Puppet fly(s, 10);
    float top = 0.0f;
    for (int i = 0; i < 64 * 120; ++i) {
        fly.tick();
        top = std::max(top, fly.ctx.pos.y);
    }
    // 30 m over the ground (32), out at the drawn radius, and round the spawn in quarter turns.
    EXPECT_NEAR(top, 62.0f, 1.5f);
    // The tolerance grows with the radius, since the drawn value, and so the size of the circle,
    // depends on the seed.
    EXPECT_NEAR(std::hypot(fly.ctx.pos.x - 0.5f, fly.ctx.pos.z - 0.5f), radius, 0.1f * radius);
    EXPECT_GT(fly.state.done_count, 0u);
}

// The positions are set by hand, without a puppet, to force a circle that the script would not fly
// itself: 10 m round the spawn at 0.1 radians a tick, which over 64 ticks is about one full turn.
TEST(AutopilotScripts, FlyCountsNoSweepNearTheSpawn) {
    auto w = autopilot_test::flat_world(1);
    ap::ScriptState s = ap::ScriptState::make(K::Fly, 42, 0);
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.spawn = {0.5f, 32.0f, 0.5f};
    ap::ScriptOutput out;
    for (int i = 0; i < 64; ++i) {
        const float a = 0.1f * static_cast<float>(i);
        ctx.pos = {0.5f + 10.0f * std::cos(a), 40.0f, 0.5f + 10.0f * std::sin(a)};
        ap::run_script_stage(out, s, ctx);
    }
    // An exact zero is right here: the angle must never have been added to, so there is no
    // rounding to allow for.
    EXPECT_EQ(s.swept_angle, 0.0f);
}

TEST(AutopilotScripts, ExploreFromFarAwayGoesBackFirst) {
    auto w = autopilot_test::flat_world(0);
    // Only chunk column 0 is loaded, x and z from 0 to 31. The first position, x = 2100, is
    // therefore over unknown ground and the second, x = 5.5, over known ground.
    ap::ScriptState s = ap::ScriptState::make(K::Explore, 42, 0);
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.spawn = {0.5f, 32.0f, 0.5f};
    ctx.pos = {2100.0f, 120.0f, 0.5f};
    ap::ScriptOutput out;
    ap::run_script_stage(out, s, ctx);
    // A single call both changes the stage and steers by the new one, so the output checked below
    // already belongs to Back.
    EXPECT_EQ(s.stage, St::Back);
    EXPECT_TRUE(out.fly);
    EXPECT_NEAR(out.yaw, ap::yaw_toward(-1.0f, 0.0f), 1e-4);
    // Unknown ground: no cruise height, so neither climb nor descent until stuck.
    EXPECT_FALSE(out.up);
    EXPECT_FALSE(out.down);
    // From the spawn it goes out along its heading (0 for instance 0: +x), 40 m over the ground.
    ap::ScriptState t = ap::ScriptState::make(K::Explore, 42, 0);
    // A fresh state is used with the same context, because the first one is already on its way
    // back.
    ctx.pos = {5.5f, 32.0f, 0.5f};
    ap::run_script_stage(out, t, ctx);
    EXPECT_EQ(t.stage, St::Out);
    EXPECT_NEAR(out.yaw, ap::yaw_toward(1.0f, 0.0f), 1e-4);
    EXPECT_TRUE(out.up);  // the ground is below 63: the cruise is 103
}

// The run is 1280 ticks, so at most 40 edits fit into it.
TEST(AutopilotScripts, BuildEditsOnlyEveryThirtySecondTick) {
    Puppet p(ap::ScriptState::make(K::Build, 42, 0), 2);
    p.run(64 * 20);
    ASSERT_FALSE(p.edits.empty());
    for (std::size_t i = 0; i < p.edits.size(); ++i) {
        EXPECT_EQ(p.edit_ticks[i] % 32, 0u) << i;
        // An edit marked direct may carry only block 0; one that places a block must leave the
        // mark unset.
        EXPECT_FALSE(p.edits[i].direct && p.edits[i].block != 0);
    }
}

TEST(AutopilotScripts, TorchlightBuildsItsWallAndTorchAndSwaysFromTick448) {
    Puppet p(ap::ScriptState::make(K::Torchlight, 42, 0), 3);
    ASSERT_TRUE(p.run_until(St::Watch, 64 * 90)) << ap::stage_name(p.state.stage);
    // This has to be an ASSERT, as the site is dereferenced just below.
    ASSERT_TRUE(p.state.torch_site);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::STONE), 9u);
    EXPECT_EQ(count_block(p.edits, ap::OP_SET, blocks::TORCH), 1u);
    // The torch is the last cell of the site's list, so it goes in after the nine stones of the
    // wall.
    EXPECT_EQ(p.world.block_at(p.state.torch_site->cells.back()), blocks::TORCH);
    EXPECT_TRUE(p.state.watch_started);
    const std::uint32_t start = p.state.stage_tick;
    while (p.state.done_count == 0 && p.state.tick < start + 1000) p.tick();
    // The loop ends at the first count or after 1000 ticks, so a script that never counts fails
    // here instead of hanging the test.
    EXPECT_EQ(p.state.tick - start, 448u);
    p.run(256);
    // The second count falls within 256 ticks of the first, by tick 704 of the stage, and there
    // the view is exactly back at yaw 0.
    EXPECT_EQ(p.state.done_count, 2u);
    EXPECT_EQ(p.last.yaw, 0.0f);
}

TEST(AutopilotScripts, TorchlightRestsAfterFourSearchesFindNoBareGround) {
    // Grass everywhere: no column is bare, at +0, +64, +128 and +192 m.
    Puppet p(ap::ScriptState::make(K::Torchlight, 42, 0), 9, blocks::GRASS);
    ASSERT_TRUE(p.run_until(St::Rest, 64 * 180)) << ap::stage_name(p.state.stage);
    // The flag tells this Rest from one that follows a finished cycle.
    EXPECT_TRUE(p.state.no_site);
    EXPECT_EQ(p.state.search_round, 4u);
    // Four empty rounds count as one failure, not four.
    EXPECT_EQ(p.state.search_failures, 1u);
    // The last round is searched from 192 m east of the spawn at x = 0.5, and the player rests
    // there without flying back. The chunk radius of 9 reaches x = 319, so the ground there is
    // loaded and known to be grass.
    EXPECT_NEAR(p.ctx.pos.x, 192.5f, 2.0f);
}

TEST(AutopilotScripts, OverlookHoversUntilItKnowsTheGroundThenCirclesAt80m) {
    Puppet blind(ap::ScriptState::make(K::Overlook, 42, 0), 0);
    // The world is emptied after construction; the puppet hands the script this same member on
    // each tick, so the script sees no chunks from its first step.
    blind.world = game::mirror::ClientWorld{};
    blind.run(200);
    EXPECT_FALSE(blind.state.orbit_started);
    EXPECT_TRUE(blind.last.fly);
    EXPECT_EQ(blind.last.forward, 0);

    Puppet p(ap::ScriptState::make(K::Overlook, 42, 0), 4);
    ASSERT_TRUE(p.run_until(St::Watch, 64 * 60)) << ap::stage_name(p.state.stage);
    EXPECT_TRUE(p.state.orbit_started);
    // This is 120 m over the flat ground at 32; the 80 m of the test's name is the circle's
    // radius.
    EXPECT_FLOAT_EQ(p.state.cruise_height, 152.0f);
    int strafing = 0;
    const int ticks = 64 * 20;
    for (int i = 0; i < ticks; ++i) strafing += p.tick().strafe == 1 ? 1 : 0;
    // The script strafes in only part of the ticks to hold its pace: the ratio is about 0.55, or
    // some 705 of the 1280 ticks, and the tolerance allows about 13 either way.
    EXPECT_NEAR(static_cast<double>(strafing) / ticks, 0.09375 / 0.1703125, 0.01);
    EXPECT_NEAR(std::hypot(p.ctx.pos.x - 0.5f, p.ctx.pos.z - 0.5f), 80.0f, 5.0f);
    EXPECT_NEAR(p.ctx.pos.y, 152.0f, 1.0f);
}

}  // namespace

}  // namespace client_autopilot_scripts_test
