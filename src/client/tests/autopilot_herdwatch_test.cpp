// The herd watch script on the kinematic puppet with creatures standing in the world: the day
// run's back-off, landing, watches and walk-up, the night run's wait and fox search, the give-up
// at 120 s and the search spiral.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/runner.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/watch/herdwatch.hpp"

namespace client_autopilot_herdwatch_test {

namespace {

namespace ap = client::autopilot;
namespace hw = client::watch::herdwatch;
using autopilot_test::Puppet;
using K = ap::ScriptKind;

struct Creature {
    std::uint16_t species = 0;
    float x = 0.0f, z = 0.0f;
};

// A puppet whose herd statistics are refreshed from `creatures` before every tick, as the
// driver does from the mirrored creatures.
struct HerdPuppet : Puppet {
    explicit HerdPuppet(std::int32_t chunks = 8, bool night = false) : Puppet(make(night), chunks) {}
    static ap::ScriptState make(bool night) {
        ap::ScriptState s = ap::ScriptState::make(K::Herdwatch, 42, 0);
        s.herd_night = night;
        return s;
    }
    void herd_tick() {
        ap::reset_herd_stats(state);
        for (const Creature& c : creatures) ap::count_herd_creature(state, c.species, c.x, c.z, ctx.pos);
        ap::finish_herd_stats(state);
        const std::uint8_t before = state.herd_step;
        tick();
        if (state.herd_step != before) steps.push_back({state.tick, state.herd_step});
    }
    // Runs until the step is entered; false when the limit passes first.
    bool run_to_step(std::uint8_t step, std::uint32_t limit) {
        for (std::uint32_t i = 0; i < limit; ++i) {
            herd_tick();
            if (state.herd_step == step) return true;
        }
        return false;
    }
    std::vector<std::uint8_t> step_codes() const {
        std::vector<std::uint8_t> out{0};
        for (const auto& s : steps) out.push_back(s.step);
        return out;
    }
    struct Entry {
        std::uint32_t tick;
        std::uint8_t step;
    };
    std::vector<Creature> creatures;
    std::vector<Entry> steps;
};

TEST(AutopilotHerdwatch, ByDayBacksOffLandsWatchesWalksUpAndWatchesClose) {
    HerdPuppet p;
    p.creatures = {{0, 30.5f, 0.5f}, {0, 32.5f, 2.5f}, {0, 31.5f, -1.5f}};
    ASSERT_TRUE(p.run_to_step(ap::HERD_FINISHED, 12000)) << int(p.state.herd_step);
    EXPECT_EQ(p.step_codes(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 7}));
    // The herd is first counted once waypoint 0 (the spawn) is passed, on the second tick.
    EXPECT_EQ(p.steps[0].tick, 2u);
    EXPECT_NEAR(p.state.herd_dir.x, -1.0f, 1e-3f);
    ASSERT_TRUE(p.state.herd_landed);
    EXPECT_EQ(p.state.herd_landed_tick, p.steps[2].tick);
    // The first watch lasts 1280 ticks, the close watch 3840; the walk up ends within 12 m.
    EXPECT_EQ(p.steps[3].tick - p.steps[2].tick, 1280u);
    EXPECT_EQ(p.steps[5].tick - p.steps[4].tick, 3840u);
    EXPECT_LT(p.steps[4].tick - p.steps[3].tick, 2560u) << "the walk up reached the herd";
    EXPECT_TRUE(p.state.herd_watch_started);
    EXPECT_EQ(p.state.herd_watch_tick, p.steps[4].tick);
    EXPECT_LE(std::hypot(p.ctx.pos.x - 30.5f, p.ctx.pos.z - 0.5f), 12.5f);
    EXPECT_EQ(p.state.done_count, 1u);
    EXPECT_TRUE(p.ctx.grounded);
    // The report's run: phase Done, no fail, the landing in seconds.
    const auto run = hw::herdwatch_run_of(p.state);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->phase, hw::HerdPhase::Done);
    EXPECT_FALSE(run->fox_stage);
    EXPECT_EQ(run->landed_tick, p.state.herd_landed_tick);
}

TEST(AutopilotHerdwatch, TheBackOffLandsAHundredMetresFromTheDeer) {
    HerdPuppet p;
    p.creatures = {{0, 30.5f, 0.5f}};
    ASSERT_TRUE(p.run_to_step(ap::HERD_LAND, 4000));
    // Flying away from the herd (toward -x), about 30 m over the ground.
    EXPECT_GE(30.5f - p.ctx.pos.x, 100.0f);
    EXPECT_LT(30.5f - p.ctx.pos.x, 106.0f);
    EXPECT_GT(p.ctx.pos.y, 50.0f);
    ASSERT_TRUE(p.run_to_step(ap::HERD_FIRST_WATCH, 4000));
    EXPECT_TRUE(p.ctx.grounded);
    EXPECT_FALSE(p.ctx.flying);
    // Landing faces the herd centre.
    EXPECT_NEAR(p.last.yaw, ap::yaw_from_to(p.ctx.pos, 30.5f, 0.5f), 1e-4f);
}

TEST(AutopilotHerdwatch, GivesUpAtTick7680WithoutADeer) {
    HerdPuppet p(2);
    p.creatures = {{1, 20.5f, 0.5f}};  // a fox is not what the day arm follows
    for (std::uint32_t t = 1; t < 7680; ++t) p.herd_tick();
    EXPECT_EQ(p.state.herd_step, ap::HERD_SEARCH);
    p.herd_tick();
    EXPECT_EQ(p.state.tick, 7680u);
    EXPECT_EQ(p.state.herd_step, ap::HERD_GAVE_UP);
    EXPECT_EQ(p.last.yaw, 0.0f);
    EXPECT_EQ(p.last.pitch, 0.0f);
    EXPECT_EQ(p.last.fly, p.ctx.flying) << "fly left as it was";
    const auto run = hw::herdwatch_run_of(p.state);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->phase, hw::HerdPhase::Failed);
    EXPECT_FALSE(run->fox_stage);
    EXPECT_FALSE(run->landed_tick);
    // The search had flown the spiral's first leg toward +x.
    EXPECT_GE(p.state.herd_leg, 1u);
    EXPECT_GT(p.ctx.pos.x, 100.0f);
}

TEST(AutopilotHerdwatch, ByNightWaitsBesideTheHerdThenSearchesForAFoxFromTheSpawn) {
    HerdPuppet p(8, true);
    p.creatures = {{0, 30.5f, 0.5f}, {0, 31.5f, 1.5f}};
    ASSERT_TRUE(p.run_to_step(ap::HERD_NIGHT_WAIT, 6000)) << int(p.state.herd_step);
    const std::uint32_t wait = p.state.herd_step_tick;
    EXPECT_EQ(p.step_codes(), (std::vector<std::uint8_t>{0, 1, 2, 6}));
    p.creatures.push_back({1, -20.5f, 10.5f});
    ASSERT_TRUE(p.run_to_step(ap::HERD_SEARCH, 1000));
    EXPECT_EQ(p.state.tick - wait, 640u);
    EXPECT_EQ(p.state.herd_species, 1u);
    EXPECT_EQ(p.state.herd_search_tick, p.state.tick);
    EXPECT_EQ(p.state.herd_leg, 0u) << "the fox search starts again at the spawn";
    EXPECT_FALSE(p.state.herd_centre) << "the deer's centre is dropped with the switch";
    // The fox is followed, left 60 m off and watched from where the player lands.
    ASSERT_TRUE(p.run_to_step(ap::HERD_FINISHED, 12000)) << int(p.state.herd_step);
    EXPECT_EQ(p.step_codes(), (std::vector<std::uint8_t>{0, 1, 2, 6, 0, 1, 2, 5, 7}));
    const auto run = hw::herdwatch_run_of(p.state);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->fox_stage);
    EXPECT_EQ(run->phase, hw::HerdPhase::Done);
    EXPECT_EQ(run->landed_tick, p.steps[2].tick) << "the first landing, beside the deer";
    EXPECT_FALSE(p.state.herd_watch_started) << "no walk up by night";
}

TEST(AutopilotHerdwatch, AHerdSeenBeforeTheFirstWaypointWaitsForIt) {
    HerdPuppet p(3);
    p.player.pos = {10.5f, 32.0f, 0.5f};
    p.ctx.pos = {10.5f, 32.0f, 0.5f};
    p.creatures = {{0, 40.5f, 0.5f}};
    p.herd_tick();
    EXPECT_EQ(p.state.herd_step, ap::HERD_SEARCH);
    EXPECT_EQ(p.state.herd_leg, 0u);
    EXPECT_TRUE(p.last.fly);
    EXPECT_NEAR(p.last.yaw, ap::yaw_toward(-1.0f, 0.0f), 1e-4f) << "toward waypoint 0, the spawn";
    ASSERT_TRUE(p.run_to_step(ap::HERD_FLY, 2000));
    EXPECT_EQ(p.state.herd_leg, 1u);
    EXPECT_LT(std::hypot(p.ctx.pos.x - 0.5f, p.ctx.pos.z - 0.5f), 3.0f);
}

TEST(AutopilotHerdwatch, TheWalkUpRetargetsEvery64TicksAndGivesUpAfter2560) {
    HerdPuppet p(3);
    p.state.herd_step = ap::HERD_FIRST_WATCH;
    p.state.herd_step_tick = 0;
    p.creatures = {{0, 40.5f, 0.5f}};
    ASSERT_TRUE(p.run_to_step(ap::HERD_WALK_UP, 1300));
    const std::uint32_t start = p.state.herd_step_tick;
    EXPECT_EQ(p.state.herd_follow, (ap::Xz{40.5f, 0.5f}));
    p.creatures[0].z = 20.5f;
    while ((p.state.tick - start) % 64 != 63) p.herd_tick();
    EXPECT_EQ(p.state.herd_follow, (ap::Xz{40.5f, 0.5f})) << "kept between refreshes";
    p.herd_tick();
    EXPECT_EQ(p.state.herd_follow, (ap::Xz{40.5f, 20.5f}));
    // With nothing known the walk goes on to the last target and ends after 2560 ticks.
    p.creatures.clear();
    ASSERT_TRUE(p.run_to_step(ap::HERD_CLOSE_WATCH, 3000));
    EXPECT_EQ(p.state.tick - start, 2560u);
    EXPECT_TRUE(p.state.herd_watch_started);
}

TEST(AutopilotHerdwatch, TheSearchSpiralsOutFromTheSpawn) {
    const ap::Vec3 s{0.5f, 32.0f, 0.5f};
    const std::pair<std::uint32_t, ap::Xz> cases[] = {
        {0, {0.5f, 0.5f}},       {1, {200.5f, 0.5f}},    {2, {200.5f, 200.5f}},
        {3, {-199.5f, 200.5f}},  {4, {-199.5f, -199.5f}}, {5, {400.5f, -199.5f}},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(ap::herd_waypoint(s, n), want) << n;
}

}  // namespace

}  // namespace client_autopilot_herdwatch_test
