// The sea and boat scripts: the shore search and the water-surface rings on small fixtures, the
// inlet's dig, soak, swim and fill on the puppet, and the boat's ride, swim and switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_sea_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace ap = client::autopilot;
using autopilot_test::Puppet;
using autopilot_test::set;
using voxel_core::BlockPos;
using K = ap::ScriptKind;
using St = ap::ScriptStage;

constexpr float PI = std::numbers::pi_v<float>;

// Chunk columns -1..1: sea west of x = 0 (generated water from y 52 up to 62 over stone), land
// from x = 0 (stone up to y 62), air above.
game::mirror::ClientWorld coast() {
    game::mirror::ClientWorld w;
    const auto stone = std::make_shared<const voxel_core::Chunk>(blocks::STONE);
    const auto air = std::make_shared<const voxel_core::Chunk>();
    for (std::int32_t cx = -1; cx <= 1; ++cx) {
        for (std::int32_t cz = -1; cz <= 1; ++cz) {
            for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                if (cy != 1) {
                    w.insert_chunk({cx, cy, cz}, cy < 1 ? stone : air);
                    continue;
                }
                auto c = std::make_shared<voxel_core::Chunk>(blocks::STONE);
                const std::uint8_t floor = cx < 0 ? 20 : 31;
                for (std::uint8_t x = 0; x < 32; ++x) {
                    for (std::uint8_t z = 0; z < 32; ++z) {
                        for (std::uint8_t y = floor; y < 32; ++y) voxel_core::chunk_set_block(*c, {x, y, z}, blocks::AIR);
                    }
                }
                w.insert_chunk({cx, 1, cz}, c);
                if (cx < 0) {
                    auto water = std::make_shared<voxel_core::ChunkGenWater>();
                    water->layer = 1;
                    water->bottom.fill(20);
                    w.gen_water[{cx, 1, cz}] = water;
                }
            }
        }
    }
    return w;
}

// A stone column on the land from y 63 up to `top`.
void raise(game::mirror::ClientWorld& w, std::int32_t x, std::int32_t z, std::int32_t top) {
    for (std::int32_t y = 63; y <= top; ++y) set(w, {x, y, z}, blocks::STONE);
}

TEST(AutopilotSea, ShoreSearchTakesTheNearestShoreWithLandBehindIt) {
    const auto base = coast();
    struct Case {
        const char* what;
        float cx, cz;
        std::optional<BlockPos> last;
        std::int32_t raised_z;  // a column at (8, z) raised to 65, none when 99
        BlockPos site;
    };
    const Case cases[] = {
        {"straight off the shore", 20.5f, 5.5f, std::nullopt, 99, {-1, 62, 5}},
        {"open sea under the centre is no shore", -10.5f, 0.5f, std::nullopt, 99, {-1, 62, 0}},
        {"equal distance in one chunk: the lower z", -0.5f, 5.0f, std::nullopt, 99, {-1, 62, 4}},
        {"equal distance across chunks: the lower chunk z", -0.5f, 0.0f, std::nullopt, 99, {-1, 62, -1}},
        {"land rising to 65 within 9 m refuses the three lines through it", -0.5f, 5.0f, std::nullopt, 4,
         {-1, 62, 6}},
        {"19 m from the last site is skipped, 20 m is not", -0.5f, 0.5f, BlockPos{-1, 62, 0}, 99, {-1, 62, 20}},
    };
    for (const Case& c : cases) {
        auto w = base;
        if (c.raised_z != 99) raise(w, 8, c.raised_z, 65);
        ap::ScriptState s;
        s.last_sea_site = c.last;
        s.sea_cell_failed = true;
        ap::find_launch_site(s, w, c.cx, c.cz);
        EXPECT_EQ(s.stage, St::Approach) << c.what;
        EXPECT_EQ(s.site, c.site) << c.what;
        EXPECT_EQ(s.sea_dir, (BlockPos{1, 0, 0})) << c.what;
        EXPECT_FALSE(s.sea_cell_failed) << c.what;
    }

    // A shore whose land rises to 65 all along finds nothing: from Pick the search turns to Seek,
    // from another stage it changes nothing.
    auto hills = base;
    for (std::int32_t z = -32; z < 64; ++z) raise(hills, 5, z, 65);
    ap::ScriptState s;
    ap::find_launch_site(s, hills, 0.5f, 0.5f);
    EXPECT_EQ(s.stage, St::Seek);
    s.stage = St::Soak;
    ap::find_launch_site(s, hills, 0.5f, 0.5f);
    EXPECT_EQ(s.stage, St::Soak);
}

TEST(AutopilotSea, WaterSurfaceRingsVisitTheirColumnsInOrder) {
    // Water cells put in as the fluid frames do: a level array for the chunk at (0, 0, 0).
    const auto with_water = [](const std::vector<BlockPos>& cells) {
        auto w = autopilot_test::flat_world(1);
        auto levels = std::make_shared<game::mirror::LevelArray>();
        levels->fill(0);
        for (const BlockPos& c : cells) (*levels)[voxel_core::cell_index(voxel_core::local_pos_of(c))] = 8;
        w.levels[{0, 0, 0}] = levels;
        return w;
    };
    const auto at = [](std::optional<ap::Xz> xz) { return xz ? std::pair{xz->x, xz->z} : std::pair{-1.0f, -1.0f}; };
    struct Case {
        const char* what;
        std::vector<BlockPos> water;
        std::int32_t ring;
        std::pair<float, float> found;
    };
    // Centre column (5, 5) at reference height 20: the scan runs y 8 to 21.
    const Case cases[] = {
        {"b ascending first", {{5, 20, 4}, {4, 20, 6}}, 1, {4.5f, 6.5f}},
        {"the corner (n, -n) comes with b = -n, before (0, n)", {{6, 20, 4}, {5, 20, 6}}, 1, {6.5f, 4.5f}},
        {"(b, n) before (n, b)", {{6, 20, 5}, {5, 20, 6}}, 1, {5.5f, 6.5f}},
        {"a surface at y + 1 is found", {{7, 21, 5}}, 2, {7.5f, 5.5f}},
        {"a surface at y + 2 is not", {{7, 22, 5}}, 2, {-1.0f, -1.0f}},
        {"water two deep: its top cell is the surface", {{4, 10, 5}, {4, 11, 5}}, 1, {4.5f, 5.5f}},
        {"nothing on another ring", {{7, 20, 5}}, 1, {-1.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        const auto w = with_water(c.water);
        EXPECT_EQ(at(ap::water_surface_ring(w, 5, 5, c.ring, 20)), c.found) << c.what;
    }
    // A level of 7 is too shallow to be a surface.
    auto w = with_water({});
    auto shallow = std::make_shared<game::mirror::LevelArray>(*w.levels[{0, 0, 0}]);
    (*shallow)[voxel_core::cell_index(5, 20, 5)] = 7;
    w.levels[{0, 0, 0}] = shallow;
    const ap::ColumnOffset own[] = {{0, 0}};
    EXPECT_FALSE(ap::water_surface_near(w, 5, 5, own, 20));
}

// The sea script on the coast from a player standing on the land at (5.5, 63, 0.5).
Puppet sea_puppet() {
    Puppet p(ap::ScriptState::make(K::Sea, 42, 0));
    p.world = coast();
    p.player.pos = {5.5f, 63.0f, 0.5f};
    p.ctx.pos = {5.5f, 63.0f, 0.5f};
    return p;
}

std::size_t edits_between(const Puppet& p, std::uint32_t from, std::uint32_t to) {
    std::size_t n = 0;
    for (const std::uint32_t t : p.edit_ticks) n += t > from && t <= to ? 1 : 0;
    return n;
}

TEST(AutopilotSea, AnInletTheSeaDoesNotReachIsFilledWithoutASwim) {
    Puppet p = sea_puppet();
    ASSERT_TRUE(p.run_until(St::Approach, 2));
    EXPECT_EQ(p.state.site, (BlockPos{-1, 62, 0}));
    ASSERT_TRUE(p.run_until(St::Dig, 4000)) << ap::stage_name(p.state.stage);
    // A channel cell opened once the site was checked: Dig skips it.
    set(p.world, {3, 62, 0}, blocks::AIR);
    const std::uint32_t dig = p.state.tick;
    ASSERT_TRUE(p.run_until(St::Soak, 30 * 320)) << ap::stage_name(p.state.stage);
    const std::uint32_t soak = p.state.tick;
    EXPECT_EQ(edits_between(p, dig, soak), 29u);
    EXPECT_EQ(p.state.dig_count, 1u);
    // Dug from the basin's far corner to the channel's sea end, two deep.
    EXPECT_EQ(p.edits.front().cell, (BlockPos{6, 62, -1}));
    EXPECT_EQ(p.edits.back().cell, (BlockPos{0, 61, 0}));
    EXPECT_TRUE(std::all_of(p.edits.begin(), p.edits.end(), [](const ap::ScriptEdit& e) { return e.block == blocks::AIR; }));

    // No water comes: after 1280 ticks the inlet is filled in, a cell refilled meanwhile skipped.
    set(p.world, {4, 62, 0}, blocks::STONE);
    ASSERT_TRUE(p.run_until(St::Fill, 1281));
    EXPECT_EQ(p.state.tick - soak, 1280u);
    ASSERT_TRUE(p.run_until(St::Pick, 30 * 320)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(p.stage_names(), (std::vector<St>{St::Pick, St::Approach, St::Dig, St::Soak, St::Fill, St::Pick}));
    EXPECT_EQ(p.edits.size(), 29u + 29u);
    EXPECT_EQ(p.edits.back().cell, (BlockPos{6, 62, -1}));
    EXPECT_EQ(p.edits.back().block, blocks::DIRT);
    EXPECT_EQ(p.state.done_count, 0u);
    EXPECT_EQ(p.state.flood_count, 0u);
    ASSERT_TRUE(p.state.sea_resume);
    EXPECT_EQ(*p.state.sea_resume, (ap::Xz{-0.5f, 40.5f}));
    EXPECT_EQ(p.state.last_sea_site, (BlockPos{-1, 62, 0}));
    // The next site keeps 20 m away from this one.
    p.tick();
    EXPECT_EQ(p.state.stage, St::Approach);
    EXPECT_EQ(p.state.site, (BlockPos{-1, 62, 40}));
}

TEST(AutopilotSea, AFloodedBasinIsSwumInThenFilledAndCounted) {
    Puppet p = sea_puppet();
    ASSERT_TRUE(p.run_until(St::Soak, 4000 + 30 * 320)) << ap::stage_name(p.state.stage);
    // The sea runs in: the basin's lower centre cell holds water.
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    (*levels)[voxel_core::cell_index(7, 29, 0)] = 15;
    p.world.levels[{0, 1, 0}] = levels;
    p.tick();
    EXPECT_EQ(p.state.stage, St::Swim);
    EXPECT_TRUE(p.state.sea_flooded);
    EXPECT_EQ(p.state.flood_count, 1u);
    ASSERT_TRUE(p.run_until(St::Climb, 384));
    ASSERT_TRUE(p.run_until(St::Fill, 320));
    ASSERT_TRUE(p.run_until(St::Pick, 30 * 320)) << ap::stage_name(p.state.stage);
    EXPECT_EQ(p.stage_names(),
              (std::vector<St>{St::Pick, St::Approach, St::Dig, St::Soak, St::Swim, St::Climb, St::Fill, St::Pick}));
    EXPECT_EQ(p.state.done_count, 1u);
}

TEST(AutopilotSea, ASiteWithHighGroundOnItsLineIsLeftFortyMetresAlongTheCoast) {
    Puppet p = sea_puppet();
    ASSERT_TRUE(p.run_until(St::Approach, 2));
    raise(p.world, 3, 0, 65);
    ASSERT_TRUE(p.run_until(St::Pick, 5760)) << ap::stage_name(p.state.stage);
    EXPECT_TRUE(p.edits.empty());
    ASSERT_TRUE(p.state.sea_resume);
    EXPECT_EQ(*p.state.sea_resume, (ap::Xz{-0.5f, 40.5f}));
    EXPECT_EQ(p.state.last_sea_site, (BlockPos{-1, 62, 0}));
}

TEST(AutopilotSea, AStageOutsideTheSeaScriptsSetStopsTheProgram) {
    ap::ScriptState s = ap::ScriptState::make(K::Sea, 42, 0);
    s.stage = St::Build;
    const auto w = coast();
    ap::ScriptContext ctx;
    ctx.world = &w;
    ap::ScriptOutput out;
    EXPECT_DEATH(ap::run_script_stage(out, s, ctx), "is not a stage of the sea script");
}

// The boat's steps from a context the test moves: `step` metres along x a tick.
struct BoatRun {
    ap::ScriptState s = ap::ScriptState::make(K::Boat, 42, 0);
    game::mirror::ClientWorld w = autopilot_test::flat_world(1);
    ap::ScriptContext ctx;
    std::vector<std::uint32_t> presses;

    BoatRun() {
        ctx.world = &w;
        ctx.pos = {5.5f, 32.0f, 5.5f};
    }
    void run(std::uint32_t ticks, float step) {
        for (std::uint32_t i = 0; i < ticks; ++i) {
            ap::ScriptOutput out;
            ap::run_script_stage(out, s, ctx);
            if (out.boat) presses.push_back(s.tick);
            ctx.pos.x += step;
        }
    }
    bool two_in_a_row() const {
        for (std::size_t i = 1; i < presses.size(); ++i) {
            if (presses[i] == presses[i - 1] + 1) return true;
        }
        return false;
    }
};

TEST(AutopilotBoat, ARideEndsAfter2560TicksOr200Metres) {
    struct Case {
        const char* what;
        float step;
        std::uint32_t pressed_at;
    };
    const Case cases[] = {
        {"moving slowly: the ride's time runs out", 0.01f, 2560},
        // The first tick has no step behind it; metre 200 is reached on tick 201.
        {"a metre a tick: the ride's length runs out", 1.0f, 201},
    };
    for (const Case& c : cases) {
        BoatRun r;
        r.ctx.in_boat = true;
        r.run(c.pressed_at, c.step);
        ASSERT_EQ(r.presses, (std::vector<std::uint32_t>{c.pressed_at})) << c.what;
        EXPECT_EQ(r.s.boat_ticks, 0u) << c.what;
        EXPECT_EQ(r.s.ride, 0.0f) << c.what;
        EXPECT_EQ(r.s.done_count, 0u) << c.what;
    }
}

TEST(AutopilotBoat, TheCurrentSteersAndAStuckBoatTurnsAQuarterEvery32Ticks) {
    BoatRun r;
    r.ctx.in_boat = true;
    // Water at the feet cell (5, 32, 5) flowing toward +z (direction 4 of 16), strength 3.
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    (*levels)[voxel_core::cell_index(5, 0, 5)] = 15;
    r.w.levels[{0, 1, 0}] = levels;
    r.w.currents[{0, 1, 0}].fill(0);
    r.w.currents[{0, 1, 0}][voxel_core::column_index(5, 5)] = (4 << 4) | 3;
    r.ctx.pos = {5.5f, 31.5f, 5.5f};
    r.run(2, 0.0f);
    EXPECT_FLOAT_EQ(r.s.heading, PI / 2.0f);
    // Held in place: at 32 stuck ticks the heading turns a quarter the drawn way, and again at 64.
    r.w.currents.clear();
    r.run(31, 0.0f);
    EXPECT_EQ(r.s.stuck_ticks, 32u);
    EXPECT_FLOAT_EQ(r.s.heading, PI / 2.0f + r.s.turn_dir * PI / 2.0f);
    r.run(32, 0.0f);
    EXPECT_FLOAT_EQ(r.s.heading, PI / 2.0f + r.s.turn_dir * PI);
}

TEST(AutopilotBoat, ASwimmerBoardsEvery128TicksNeverHoldingTheSwitch) {
    BoatRun r;
    r.ctx.in_water = true;
    ap::ScriptOutput out;
    ap::run_script_stage(out, r.s, r.ctx);
    EXPECT_TRUE(out.jump);
    EXPECT_EQ(out.forward, 0);
    r.run(127 + 3 * 128, 0.0f);
    EXPECT_EQ(r.presses, (std::vector<std::uint32_t>{128, 256, 384, 512}));
    EXPECT_EQ(r.s.done_count, 4u);
    EXPECT_FALSE(r.two_in_a_row());

    // Flying over water is no swim.
    BoatRun f;
    f.ctx.in_water = true;
    f.ctx.flying = true;
    f.run(300, 0.0f);
    EXPECT_TRUE(f.presses.empty());
}

TEST(AutopilotBoat, OnLandItWalksToTheNearestWaterSurfaceElseAlongItsHeading) {
    BoatRun dry;
    ap::ScriptOutput out;
    ap::run_script_stage(out, dry.s, dry.ctx);
    EXPECT_FALSE(dry.s.walk_target);
    EXPECT_EQ(out.forward, 1);
    EXPECT_FLOAT_EQ(out.yaw, ap::yaw_toward(std::cos(dry.s.heading), std::sin(dry.s.heading)));

    BoatRun r;
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    (*levels)[voxel_core::cell_index(9, 31, 7)] = 15;   // ring 4
    (*levels)[voxel_core::cell_index(13, 31, 5)] = 15;  // ring 8
    r.w.levels[{0, 0, 0}] = levels;
    ap::run_script_stage(out, r.s, r.ctx);
    ASSERT_TRUE(r.s.walk_target);
    EXPECT_EQ(*r.s.walk_target, (ap::Xz{9.5f, 7.5f}));
    EXPECT_EQ(out.forward, 1);
    EXPECT_FLOAT_EQ(out.yaw, ap::yaw_toward(4.0f, 2.0f));
}

TEST(AutopilotBoat, WithNoWaterNearItFliesToTheNearestGeneratedRiver) {
    // On flat-river the river strip crosses the spawn column (0, 0): the first river site.
    BoatRun r;
    r.s.water.world_kind = voxel_core::worldgen::WorldgenKind::FlatRiver;
    ap::ScriptOutput out;
    ap::run_script_stage(out, r.s, r.ctx);
    EXPECT_FALSE(r.s.walk_target);
    ASSERT_TRUE(r.s.water.river);
    EXPECT_EQ(r.s.water.river->x, 0);
    EXPECT_EQ(r.s.water.river->z, 0);
    EXPECT_TRUE(out.fly);
    EXPECT_EQ(out.forward, 1);
    EXPECT_FLOAT_EQ(out.yaw, ap::yaw_toward(-5.0f, -5.0f));
    // A launch point found later wins over the flight.
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    (*levels)[voxel_core::cell_index(9, 31, 7)] = 15;
    r.w.levels[{0, 0, 0}] = levels;
    r.run(127, 0.0f);
    ap::run_script_stage(out, r.s, r.ctx);
    ASSERT_TRUE(r.s.walk_target);
    EXPECT_FALSE(out.fly);
}

}  // namespace

}  // namespace client_autopilot_sea_test
