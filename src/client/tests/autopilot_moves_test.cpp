// The shared movement steps of the play scripts: facing, the walk target's line test, picking a
// site, walking and travelling to it, and the build script's edit choice.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_moves_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::flat_world;
using autopilot_test::set;
using voxel_core::BlockPos;
constexpr float PI = std::numbers::pi_v<float>;

ap::ScriptContext context_on(const game::mirror::ClientWorld& w, ap::Vec3 pos) {
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.spawn = {0.5f, 32.0f, 0.5f};
    ctx.pos = pos;
    ctx.grounded = true;
    return ctx;
}

// The candidates the walk rule would draw from this state, in order.
std::vector<ap::Xz> walk_candidates(ap::ScriptState s, const ap::ScriptContext& ctx) {
    std::vector<ap::Xz> out;
    for (int i = 0; i < 16; ++i) {
        const float d = 150.0f * std::sqrt(s.draw());
        const float a = 2.0f * PI * s.draw();
        out.push_back({ctx.spawn.x + std::cos(a) * d, ctx.spawn.z + std::sin(a) * d});
    }
    return out;
}

// A square trench two blocks deep, 4 m out from the spawn column on every side.
void dig_trench(game::mirror::ClientWorld& w, bool water) {
    for (std::int32_t x = -4; x <= 4; ++x) {
        for (std::int32_t z = -4; z <= 4; ++z) {
            if (std::max(std::abs(x), std::abs(z)) != 4) continue;
            set(w, {x, 31, z}, blocks::AIR);
            set(w, {x, 30, z}, blocks::AIR);
        }
    }
    if (!water) return;
    const voxel_core::ChunkPos chunks[] = {{0, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {-1, 0, -1}};
    for (const voxel_core::ChunkPos c : chunks) {
        game::mirror::LevelArray l{};
        for (std::int32_t x = -4; x <= 4; ++x) {
            for (std::int32_t z = -4; z <= 4; ++z) {
                for (std::int32_t y = 30; y <= 31; ++y) {
                    const BlockPos p{x, y, z};
                    if (voxel_core::chunk_pos_of(p) != c || std::max(std::abs(x), std::abs(z)) != 4) continue;
                    l[voxel_core::cell_index(voxel_core::local_pos_of(p))] = 15;
                }
            }
        }
        w.levels[c] = std::make_shared<const game::mirror::LevelArray>(l);
    }
}

TEST(AutopilotMoves, FacingLooksAlongMinusZAtYawZeroAndWraps) {
    EXPECT_FLOAT_EQ(ap::yaw_toward(0.0f, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(ap::yaw_toward(-1.0f, 0.0f), PI / 2.0f);
    EXPECT_FLOAT_EQ(ap::yaw_toward(1.0f, 0.0f), -PI / 2.0f);
    const float back = ap::yaw_toward(0.0f, 1.0f);
    EXPECT_GE(back, -PI);
    EXPECT_LT(back, PI);
}

TEST(AutopilotMoves, WalkTargetsRefuseATwoBlockRiseButCrossPondsAndCliffs) {
    const ap::ScriptState start = ap::ScriptState::make(ap::ScriptKind::Walk, 42, 0);
    struct Case {
        const char* what;
        bool trench, water, on_pillar;
        std::size_t want;  // index of the candidate taken
    };
    // Out of a dry trench is a rise of two: every try fails and the last candidate is walked
    // to anyway; with water in it the surface is level ground; from a pillar any drop will do.
    const Case cases[] = {
        {"flat ground", false, false, false, 0},
        {"a dry trench", true, false, false, 15},
        {"a flooded trench", true, true, false, 0},
        {"down a cliff", false, false, true, 0},
    };
    for (const Case& c : cases) {
        auto w = flat_world(5);
        if (c.trench) dig_trench(w, c.water);
        ap::Vec3 pos{0.5f, 32.0f, 0.5f};
        if (c.on_pillar) {
            for (std::int32_t y = 32; y <= 36; ++y) set(w, {0, y, 0}, blocks::STONE);
            pos.y = 37.0f;
        }
        const auto ctx = context_on(w, pos);
        ap::ScriptState s = start;
        const auto expected = walk_candidates(start, ctx)[c.want];
        const ap::Xz got = ap::pick_walk_target(s, ctx);
        EXPECT_EQ(got, expected) << c.what;
    }
    // With every column unloaded the last candidate is still taken.
    game::mirror::ClientWorld none;
    const auto ctx = context_on(none, {0.5f, 32.0f, 0.5f});
    ap::ScriptState s = start;
    EXPECT_EQ(ap::pick_walk_target(s, ctx), walk_candidates(start, ctx)[15]);
}

TEST(AutopilotMoves, PickingASiteNeedsADryFootprint) {
    auto w = flat_world(1);
    // Radius 0 takes the column at spawn + spawn_offset.
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Tnt, 42, 0);
    s.spawn_offset = {10.0f, -3.0f};
    auto ctx = context_on(w, {0.5f, 32.0f, 0.5f});
    ap::ScriptOutput out;
    ap::pick_site(out, s, ctx, 0.0f, {0, 5}, {-1, 2});
    EXPECT_EQ(s.stage, ap::ScriptStage::Walk);
    EXPECT_EQ(s.site, (BlockPos{10, 31, -3}));
    EXPECT_EQ(out.forward, 0);

    // Water over one footprint column keeps the pick back; after 320 ticks the offset shrinks by
    // 2% on every try.
    game::mirror::LevelArray l{};
    l[voxel_core::cell_index(voxel_core::local_pos_of({12, 32, 1}))] = 7;
    w.levels[{0, 1, 0}] = std::make_shared<const game::mirror::LevelArray>(l);
    s = ap::ScriptState::make(ap::ScriptKind::Tnt, 42, 0);
    s.spawn_offset = {10.0f, 0.0f};
    for (s.tick = 1; s.tick <= 320; ++s.tick) {
        ap::pick_site(out, s, ctx, 0.0f, {0, 5}, {-1, 2});
        ASSERT_EQ(s.stage, ap::ScriptStage::Pick);
    }
    EXPECT_FLOAT_EQ(s.spawn_offset.x, 10.0f * 0.98f);
    ap::pick_site(out, s, ctx, 0.0f, {0, 5}, {-1, 2});
    EXPECT_FLOAT_EQ(s.spawn_offset.x, 10.0f * 0.98f * 0.98f);
    // An empty z range takes the column untested.
    ap::pick_site(out, s, ctx, 0.0f, {0, 5}, {1, 0});
    EXPECT_EQ(s.stage, ap::ScriptStage::Walk);
}

TEST(AutopilotMoves, WalkingArrivesOnTheGroundAndTravelFliesBeyondTwentyMetres) {
    auto w = flat_world(1);
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Tnt, 42, 0);
    s.site = {20, 31, 0};
    s.stage = ap::ScriptStage::Walk;
    ap::ScriptOutput out;
    // Close enough but in the air: no arrival.
    auto ctx = context_on(w, {20.55f, 33.0f, 0.5f});
    ctx.grounded = false;
    ap::walk_to_site(out, s, ctx, ap::ScriptStage::Build);
    EXPECT_EQ(s.stage, ap::ScriptStage::Walk);
    ctx.grounded = true;
    ctx.pos.x = 20.65f;
    ap::walk_to_site(out, s, ctx, ap::ScriptStage::Build);
    EXPECT_EQ(s.stage, ap::ScriptStage::Walk) << "0.15 m off the centre is not there yet";
    ctx.pos.x = 20.55f;
    ap::walk_to_site(out, s, ctx, ap::ScriptStage::Build);
    EXPECT_EQ(s.stage, ap::ScriptStage::Build);

    // Exactly 20 m walks, 20.01 m flies at 30 m over the ground.
    s.stage = ap::ScriptStage::Walk;
    out = {};
    ap::travel_to_site(out, s, context_on(w, {0.5f, 32.0f, 0.5f}), ap::ScriptStage::Build);
    EXPECT_FALSE(out.fly);
    EXPECT_EQ(out.forward, 1);
    out = {};
    ap::travel_to_site(out, s, context_on(w, {0.49f, 32.0f, 0.5f}), ap::ScriptStage::Build);
    EXPECT_TRUE(out.fly);
    EXPECT_TRUE(out.sprint);
    EXPECT_TRUE(out.up);

    // Stuck for 33 ticks the walk latches into the climb: 0.6 m under 8 m over the site it
    // rises on the spot first.
    s.stuck_ticks = 33;
    out = {};
    ap::travel_to_site(out, s, context_on(w, {15.5f, 39.4f, 0.5f}), ap::ScriptStage::Build);
    EXPECT_TRUE(s.stuck_latch);
    EXPECT_TRUE(out.fly);
    EXPECT_TRUE(out.up);
    EXPECT_EQ(out.forward, 0);
    out = {};
    ap::travel_to_site(out, s, context_on(w, {15.5f, 40.0f, 0.5f}), ap::ScriptStage::Build);
    EXPECT_EQ(out.forward, 1);
    EXPECT_FALSE(out.up);
    // 960 ticks into the stage the climb gives up and picks again from where the player is.
    s.tick = s.stage_tick + 960;
    ap::travel_to_site(out, s, context_on(w, {15.5f, 40.0f, 0.5f}), ap::ScriptStage::Build);
    EXPECT_EQ(s.stage, ap::ScriptStage::Pick);
    EXPECT_FLOAT_EQ(s.spawn_offset.x, 15.0f);
}

TEST(AutopilotMoves, TheBuildEditNeverTouchesTheBodyAndAlternates) {
    auto w = flat_world(1);
    const auto ctx = context_on(w, {8.5f, 32.0f, 8.5f});
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Build, 42, 0);
    int breaks = 0, places = 0, direct = 0;
    for (int i = 0; i < 400; ++i) {
        const bool placing = s.place_next;
        const std::uint32_t done = s.done_count;
        const auto e = ap::build_edit_pick(s, ctx);
        if (!e) {
            EXPECT_EQ(s.place_next, placing);
            continue;
        }
        if (e->direct) {
            ++direct;
            EXPECT_EQ(e->block, 0);
            EXPECT_EQ(e->cell.y, 31);
            continue;
        }
        EXPECT_FALSE(ap::body_overlaps_cell(ctx.pos, e->cell));
        EXPECT_NE(s.place_next, placing);
        if (placing) {
            ++places;
            EXPECT_GE(e->block, 1);
            EXPECT_LE(e->block, 8);
            EXPECT_EQ(s.done_count, done);
        } else {
            ++breaks;
            EXPECT_EQ(e->block, 0);
            EXPECT_EQ(s.done_count, done + 1);
        }
        EXPECT_LT(s.look_pitch, 0.0f);
    }
    EXPECT_GT(breaks, 0);
    EXPECT_GT(places, 0);
    EXPECT_GT(direct, 0);
}

}  // namespace

}  // namespace client_autopilot_moves_test
