// The weather watch script on the kinematic puppet, with the watch's hand-over (the wind and the
// rain at the feet) set by the test: each role's steps, facings and failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_weatherwatch_test {

namespace {

namespace ap = client::autopilot;
namespace blocks = voxel_core::blocks;
using autopilot_test::Puppet;

constexpr float PI = std::numbers::pi_v<float>;

// A puppet that runs one watch role and logs every change of step seen across a `watch_tick`.
// Ticks run through the plain `tick` or `run` are not logged, so tests that read `steps` must use
// `watch_tick`.
struct WatchPuppet : Puppet {
    explicit WatchPuppet(std::uint8_t role, std::int32_t chunks = 3) : Puppet(make(role), chunks) {}
    static ap::ScriptState make(std::uint8_t role) {
        ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
        s.watch_role = role;
        return s;
    }
    // One tick with the rain at the feet as given.
    void watch_tick(float rain) {
        // The rain is set before the tick because the script reads it during the tick.
        state.feet_rain = rain;
        const std::uint8_t before = state.watch_step;
        tick();
        // The tick number is read after the tick has run, so a change made by the very first tick
        // is logged as tick 1. Two changes within one tick would show only the last.
        if (state.watch_step != before) steps.push_back({state.tick, state.watch_step});
    }
    struct Entry {
        std::uint32_t tick;
        std::uint8_t step;
    };
    std::vector<Entry> steps;
};

TEST(AutopilotWeatherwatch, ADryShowerFailsAtTick320AndAWetOneWalksOutFrom640) {
    WatchPuppet dry(ap::WATCH_SHOWER);
    // The rain is checked once, at tick 320, which is 5 s at 64 ticks a second. 0.99 lies just
    // under the limit of 1 mm/h and must not fail any earlier.
    for (int i = 0; i < 319; ++i) dry.watch_tick(0.99f);
    EXPECT_EQ(dry.state.watch_step, ap::WATCH_STEP_START);
    dry.watch_tick(0.99f);
    EXPECT_EQ(dry.state.tick, 320u);
    EXPECT_EQ(dry.state.watch_step, ap::WATCH_STEP_FAILED);
    ASSERT_TRUE(dry.state.failure);
    EXPECT_EQ(*dry.state.failure, "rain at the feet under 1 mm/h at spawn + 5 s");
    EXPECT_FLOAT_EQ(dry.last.pitch, 0.17453292f) << "looks 10 degrees up as it fails";
    dry.watch_tick(5.0f);
    EXPECT_EQ(dry.state.watch_step, ap::WATCH_STEP_FAILED) << "a failure stays";
    // After the tick of the failure the view drops to 15 degrees down, and rain that comes later
    // does not bring the role back.
    EXPECT_FLOAT_EQ(dry.last.pitch, -0.2617994f);
    EXPECT_EQ(dry.last.forward, 0);

    // 1.0 mm/h at tick 320 is enough; the walk starts on tick 640, the first past 639.
    WatchPuppet wet(ap::WATCH_SHOWER);
    for (int i = 0; i < 639; ++i) wet.watch_tick(1.0f);
    EXPECT_EQ(wet.state.watch_step, ap::WATCH_STEP_START);
    EXPECT_EQ(wet.last.forward, 0);
    wet.watch_tick(1.0f);
    EXPECT_EQ(wet.state.watch_step, ap::WATCH_STEP_WALK_OUT);
    EXPECT_TRUE(wet.state.shower_walk_started);
    EXPECT_EQ(wet.state.shower_walk_tick, 640u);
    EXPECT_EQ(wet.last.forward, 1) << "walks in the same tick";
    // It leaves the rain 200 ticks later and walks on until its 320th dry tick.
    for (int i = 0; i < 199; ++i) wet.watch_tick(3.0f);
    // Rain holds through tick 839 (640 + 199), so 840 is the first dry tick. These 319 dry ticks
    // end at 1158, and the 320th, at 1159, ends the walk. A trace of 0.05 counts as dry.
    for (int i = 0; i < 319; ++i) wet.watch_tick(0.05f);
    EXPECT_EQ(wet.state.watch_step, ap::WATCH_STEP_WALK_OUT);
    wet.watch_tick(0.05f);
    EXPECT_EQ(wet.state.watch_step, ap::WATCH_STEP_WATCH);
    EXPECT_TRUE(wet.state.left_rain);
    // The recorded end is the start of the dry spell, not the tick on which the spell was long
    // enough to be believed.
    EXPECT_EQ(wet.state.rain_end_tick, 840u) << "the first dry tick";
    EXPECT_EQ(wet.last.forward, 0);
    EXPECT_LT(wet.ctx.pos.z, 0.5f - 20.0f) << "walked out along yaw 0, toward -z";
}

TEST(AutopilotWeatherwatch, AShowerWalkThatNeverLeavesTheRainEndsAfter7040Ticks) {
    // The rain never stops in this test, so only the time limit can end the walk.
    WatchPuppet p(ap::WATCH_SHOWER, 1);
    for (int i = 0; i < 640; ++i) p.watch_tick(4.0f);
    ASSERT_EQ(p.state.watch_step, ap::WATCH_STEP_WALK_OUT);
    std::uint32_t ended = 0;
    for (int i = 0; i < 8000 && !ended; ++i) {
        p.watch_tick(4.0f);
        if (p.state.watch_step == ap::WATCH_STEP_WATCH) ended = p.state.tick;
    }
    // 640 + 7040 = 7680 ticks, so the walk ends 120 s after the start. If it never ended, `ended`
    // would still be 0 and the unsigned difference would wrap to a huge number, which fails the
    // check.
    EXPECT_EQ(ended - 640, 7040u);
    EXPECT_FALSE(p.state.left_rain);
}

TEST(AutopilotWeatherwatch, FacesThePresetYawElseUpwindOnceElseYawZero) {
    struct Case {
        std::optional<float> preset;
        ap::Xz wind;
        float yaw;
    };
    const Case cases[] = {
        {PI / 2.0f, {0.0f, 3.0f}, PI / 2.0f},  // the preset, not the upwind facing
        {std::nullopt, {0.0f, 0.0f}, 0.0f},
        {std::nullopt, {2.0f, 0.0f}, PI / 2.0f},  // wind toward +x: look along -x
        {std::nullopt, {0.0f, -1.0f}, -PI},
    };
    for (const Case& c : cases) {
        WatchPuppet p(ap::WATCH_RAIN);
        p.state.face_yaw = c.preset;
        p.state.wind = c.wind;
        p.watch_tick(0.0f);
        // The yaw is compared as a number and not as a direction, so for wind toward -z the script
        // must give -PI; +PI faces the same way but would fail.
        EXPECT_NEAR(p.last.yaw, c.yaw, 1e-5f) << c.wind.x << " " << c.wind.z;
        EXPECT_FLOAT_EQ(p.last.pitch, -0.2617994f);
        // Kept once chosen, whatever the wind does later.
        p.state.wind = {-5.0f, 1.0f};
        // This covers the calm case too: yaw 0 chosen without wind stays 0 when wind sets in
        // afterwards.
        p.watch_tick(0.0f);
        EXPECT_NEAR(p.last.yaw, c.yaw, 1e-5f);
    }
    // The stand looks level after the first minute, and the run counts its end at 120 s.
    WatchPuppet p(ap::WATCH_UNDER, 1);
    // One minute is 3840 ticks, so tick 3841 is the first with a level view.
    for (int i = 0; i < 3841; ++i) p.watch_tick(0.0f);
    EXPECT_FLOAT_EQ(p.last.pitch, 0.0f);
    // Goes on from the same count up to 7680 ticks in all, 120 s.
    for (int i = 3841; i < 7680; ++i) p.watch_tick(0.0f);
    EXPECT_EQ(p.state.done_count, 1u);
    // The storm role faces the watch's yaw, 5 degrees up.
    WatchPuppet storm(ap::WATCH_STORM);
    // `face_yaw` is left unset here, so the yaw can only come from `watch_yaw`.
    storm.state.watch_yaw = 1.0f;
    storm.watch_tick(0.0f);
    EXPECT_FLOAT_EQ(storm.last.yaw, 1.0f);
    EXPECT_FLOAT_EQ(storm.last.pitch, 0.08726646f);
}

TEST(AutopilotWeatherwatch, GlideClimbsAndGlidesDownwindThenUpwind) {
    WatchPuppet p(ap::WATCH_GLIDE, 2);
    p.state.face_yaw = 0.0f;
    std::vector<bool> glider;
    std::vector<std::uint8_t> step_of_tick;
    // The tick cap keeps a glide that gets stuck from looping forever; the assertion after the
    // loop then reports it, with the failure text if there is one.
    for (int i = 0; i < 9000 && p.state.watch_step != ap::WATCH_STEP_WATCH && p.state.watch_step != ap::WATCH_STEP_FAILED; ++i) {
        p.watch_tick(0.0f);
        // One entry for each tick, so tick t is found at index t - 1.
        glider.push_back(p.last.further[ap::FURTHER_GLIDER]);
        step_of_tick.push_back(p.state.watch_step);
    }
    ASSERT_EQ(p.state.watch_step, ap::WATCH_STEP_WATCH) << (p.state.failure ? *p.state.failure : "");
    std::vector<std::uint8_t> codes;
    for (const auto& e : p.steps) codes.push_back(e.step);
    // 5 and 7 are the climbs, 6 and 8 the glides after them, and 4 is the final watch.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{5, 6, 7, 8, 4}));
    EXPECT_EQ(p.steps[0].tick, 1u) << "the first climb starts at once";
    // The log holds the start of each step, so the difference of two neighbours is the length of
    // the first: both glides last 1600 ticks, 25 s.
    EXPECT_EQ(p.steps[2].tick - p.steps[1].tick, 1600u);
    EXPECT_EQ(p.steps[4].tick - p.steps[3].tick, 1600u);
    // The switch is released on each glide's first tick and held from the next.
    for (const std::size_t g : {std::size_t{1}, std::size_t{3}}) {
        // Entries 1 and 3 of the log are the two glide starts; subtracting 1 turns the tick into
        // an index of `glider`.
        const std::size_t first = p.steps[g].tick - 1;
        EXPECT_FALSE(glider[first]) << g;
        EXPECT_TRUE(glider[first + 1]) << g;
    }
    // Tick 1 used as an index gives the second tick, when the first climb is under way.
    EXPECT_FALSE(glider[p.steps[0].tick]) << "never while climbing";
}

TEST(AutopilotWeatherwatch, AClimbThatCannotRiseFailsAfter1280Ticks) {
    WatchPuppet p(ap::WATCH_GLIDE);
    // Shut in a stone cell one block wide and three high.
    for (std::int32_t x = -1; x <= 1; ++x)
        for (std::int32_t z = -1; z <= 1; ++z)
            for (std::int32_t y = 32; y <= 35; ++y)
                if (x != 0 || z != 0 || y == 35) autopilot_test::set(p.world, {x, y, z}, blocks::STONE);
    // The climb starts on tick 1 and may take 20 s, 1280 ticks, so it fails on tick 1281. The roof
    // at y 35 keeps the puppet from gaining the height.
    for (int i = 0; i < 1281 && p.state.watch_step != ap::WATCH_STEP_FAILED; ++i) p.watch_tick(0.0f);
    EXPECT_EQ(p.state.watch_step, ap::WATCH_STEP_FAILED);
    EXPECT_EQ(p.state.tick, 1281u);
    ASSERT_TRUE(p.state.failure);
    EXPECT_EQ(*p.state.failure, "could not fly up to the spawn + 60 m in 20 s");
}

TEST(AutopilotWeatherwatch, FirerainLightsTheNearestLeavesAndBacksOffSixMetres) {
    WatchPuppet p(ap::WATCH_FIRERAIN);
    // A trunk 8 m out with a crown from y 35 to 37.
    for (std::int32_t y = 32; y <= 36; ++y) autopilot_test::set(p.world, {8, y, 0}, blocks::LOG);
    // Three layers of 3 by 3 around the trunk. The middle is log in the lower two layers and
    // leaves only at the top.
    for (std::int32_t y = 35; y <= 37; ++y)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t dz = -1; dz <= 1; ++dz)
                if (dx != 0 || dz != 0 || y == 37) autopilot_test::set(p.world, {8 + dx, y, dz}, blocks::LEAVES);
    // The search is done on the first tick, which also starts the walk to the tree.
    p.watch_tick(0.0f);
    ASSERT_TRUE(p.state.leaf_target);
    // Column x 7 is the side of the crown facing the spawn, and its leaves begin at y 35.
    EXPECT_EQ(*p.state.leaf_target, (voxel_core::BlockPos{7, 35, 0})) << "the nearest column's lowest leaf";
    EXPECT_EQ(p.state.watch_step, ap::WATCH_STEP_TO_LEAF);
    for (int i = 0; i < 400 && p.state.watch_step == ap::WATCH_STEP_TO_LEAF; ++i) p.watch_tick(0.0f);
    ASSERT_EQ(p.state.watch_step, ap::WATCH_STEP_BACK_OFF);
    ASSERT_EQ(p.edits.size(), 1u);
    EXPECT_EQ(p.edits[0].op, ap::OP_IGNITE);
    ASSERT_TRUE(p.state.ignited_cell);
    EXPECT_EQ(p.edits[0].cell, *p.state.ignited_cell);
    // What gets lit is an air cell touching a leaf, not the leaf itself.
    EXPECT_EQ(p.world.block_at(*p.state.ignited_cell), blocks::AIR) << "the open face beside a leaf";
    for (int i = 0; i < 400 && p.state.watch_step == ap::WATCH_STEP_BACK_OFF; ++i) p.watch_tick(0.0f);
    ASSERT_EQ(p.state.watch_step, ap::WATCH_STEP_WATCH);
    // The distance is measured level, from the position stored when the fire was lit, so height
    // plays no part.
    EXPECT_GE(std::hypot(p.ctx.pos.x - p.state.ignite_pos.x, p.ctx.pos.z - p.state.ignite_pos.z), 6.0f);
    EXPECT_EQ(p.edits.size(), 1u) << "lit once";

    WatchPuppet bare(ap::WATCH_FIRERAIN);
    // Without a single leaf the role fails on its first tick and takes no step toward anything.
    bare.watch_tick(0.0f);
    EXPECT_EQ(bare.state.watch_step, ap::WATCH_STEP_FAILED);
    ASSERT_TRUE(bare.state.failure);
    EXPECT_EQ(*bare.state.failure, "no leaves within 12 m of the spawn");
}

TEST(AutopilotWeatherwatch, FirerainGivesUpOnLeavesOutOfReach) {
    WatchPuppet p(ap::WATCH_FIRERAIN);
    // Leaves 20 m up a pillar nobody can climb: found, never in reach.
    for (std::int32_t y = 32; y <= 51; ++y) autopilot_test::set(p.world, {5, y, 0}, blocks::STONE);
    // The leaf hangs 20 blocks above the feet and is still found, so the 12 m of the search are
    // measured level. Reach is a separate matter, settled during the walk.
    autopilot_test::set(p.world, {5, 52, 0}, blocks::LEAVES);
    // 400 ticks are enough to go past the 320 allowed for the walk.
    for (int i = 0; i < 400 && p.state.watch_step != ap::WATCH_STEP_FAILED; ++i) p.watch_tick(0.0f);
    ASSERT_TRUE(p.state.failure);
    EXPECT_EQ(*p.state.failure, "no leaf in reach after 5 s of walking to the tree");
    // The first logged step is the start of the walk, so the 5 s run from there and not from the
    // spawn.
    EXPECT_EQ(p.state.tick - p.steps[0].tick, 320u);
    EXPECT_TRUE(p.edits.empty());
}

}  // namespace

}  // namespace client_autopilot_weatherwatch_test
