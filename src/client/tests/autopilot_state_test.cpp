// The play scripts' state: which script a profile slot runs, its instance, spawn offset, and the
// seeded generator that must give the same draws in every build.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "client/autopilot/runner.hpp"
#include "client/autopilot/script_state.hpp"

namespace client_autopilot_state_test {

namespace {

using client::autopilot::ScriptKind;
using client::autopilot::ScriptStage;
using client::autopilot::ScriptState;
using K = ScriptKind;

TEST(AutopilotState, ProfileSlotsPickTheirScriptInstanceAndOffset) {
    struct Case {
        K profile;
        std::uint32_t slot;
        K runs;
        std::uint32_t instance;
        float ox, oz;
    };
    const float ring = 16.0f * std::cos(std::numbers::pi_v<float> / 4.0f);
    const Case cases[] = {
        {K::Mixed, 0, K::Walk, 0, 16.0f, 0.0f},
        {K::Worst, 0, K::Tnt, 0, 16.0f, 0.0f},
        {K::World, 0, K::Walk, 0, 16.0f, 0.0f},
        {K::Water, 0, K::Walk, 0, 16.0f, 0.0f},
        {K::Creatures, 0, K::Herdwatch, 0, 16.0f, 0.0f},
        // The fire entries of "worst" count their occurrences: on the axes at 400 m, then 560 m.
        {K::Worst, 3, K::Fire, 0, 400.0f, 0.0f},
        {K::Worst, 9, K::Fire, 1, 0.0f, 400.0f},
        {K::Worst, 20, K::Fire, 3, 0.0f, -400.0f},
        {K::Worst, 27, K::Fire, 4, 560.0f, 0.0f},
        // Other "worst" entries keep the slot: slot 1 on the ring of eight at 45 degrees.
        {K::Worst, 1, K::Cannon, 1, ring, ring},
        // "mixed": (slot div 5) * 3 + max(0, slot mod 5 - 2); slot 9 runs flood as instance 5.
        {K::Mixed, 9, K::Flood, 5, 16.0f * std::cos(5.0f * std::numbers::pi_v<float> / 4.0f),
         16.0f * std::sin(5.0f * std::numbers::pi_v<float> / 4.0f)},
        // Plain scripts: the slot, on the second ring from slot 8.
        {K::Fire, 0, K::Fire, 0, 400.0f, 0.0f},
        {K::Walk, 8, K::Walk, 8, 32.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const ScriptState s = ScriptState::make(c.profile, 42, c.slot);
        const auto what = std::string(client::autopilot::script_name(c.profile)) + " slot " + std::to_string(c.slot);
        EXPECT_EQ(s.kind, c.runs) << what;
        EXPECT_EQ(s.instance, c.instance) << what;
        EXPECT_NEAR(s.spawn_offset.x, c.ox, 1e-4) << what;
        EXPECT_NEAR(s.spawn_offset.z, c.oz, 1e-4) << what;
        EXPECT_EQ(s.stage, ScriptStage::Pick) << what;
        EXPECT_EQ(s.travel_budget, 5760u) << what;
        EXPECT_EQ(s.soak_sum, UINT32_MAX) << what;
    }
}

TEST(AutopilotState, SeedingIsTheSameInEveryBuild) {
    // Worked out apart from this code: splitmix64 of seed ^ slot * 0xA24BAED4963EE407 plus the
    // golden increment, bit 0 set, then two xorshift64 steps.
    struct Case {
        std::uint64_t seed;
        std::uint32_t slot;
        std::uint64_t rng;
        float fly_radius;
        float turn_dir;
    };
    const Case cases[] = {
        {42, 0, 0x5eca1bf6459aa472ULL, 246.8800048828125f, 1.0f},
        {7, 3, 0x36432c7fa0d1b0b6ULL, 118.12797546386719f, 1.0f},
        {0, 27, 0xa2ef254e0608e4a7ULL, 109.52943420410156f, -1.0f},
        {18446744073709551615ULL, 9, 0x3b5936577c7769eULL, 201.6058807373047f, 1.0f},
        {42, 20, 0xf9bc23a8e9a4b9c7ULL, 182.76992797851562f, -1.0f},
    };
    for (const Case& c : cases) {
        const ScriptState s = ScriptState::make(K::Worst, c.seed, c.slot);
        EXPECT_EQ(s.rng, c.rng) << c.seed << " slot " << c.slot;
        EXPECT_EQ(s.fly_radius, c.fly_radius) << c.seed << " slot " << c.slot;
        EXPECT_EQ(s.turn_dir, c.turn_dir) << c.seed << " slot " << c.slot;
    }
    // The same seed and slot draw the same sequence; a draw is the top 24 bits over 2^24.
    ScriptState a = ScriptState::make(K::Walk, 99, 2), b = ScriptState::make(K::Walk, 99, 2);
    for (int i = 0; i < 100; ++i) {
        const float u = a.draw();
        ASSERT_EQ(u, b.draw());
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_EQ(u, static_cast<float>(a.rng >> 40) / 16777216.0f);
    }
    EXPECT_NE(ScriptState::make(K::Walk, 99, 3).rng, a.rng);
}

TEST(AutopilotState, HeadingsAndRelocationFollowTheOccurrence) {
    // "water" slot 7 is its first explore (heading 0); the "creatures" herdwatch entries turn by 120 degrees.
    EXPECT_EQ(ScriptState::make(K::Water, 7, 0).heading, 0.0f);
    EXPECT_NEAR(ScriptState::make(K::Creatures, 42, 3).heading, 2.0f * std::numbers::pi_v<float> / 3.0f, 1e-6);
    EXPECT_NEAR(ScriptState::make(K::Creatures, 42, 6).heading, 4.0f * std::numbers::pi_v<float> / 3.0f, 1e-6);
    EXPECT_NEAR(ScriptState::make(K::Explore, 42, 1).heading, 2.0f * std::numbers::pi_v<float> / 3.0f, 1e-6);
    // Only "world"'s build, demolish, flood and sea slots move their start.
    EXPECT_FALSE(ScriptState::make(K::World, 42, 0).relocate_pending);
    EXPECT_TRUE(ScriptState::make(K::World, 42, 2).relocate_pending);
    EXPECT_TRUE(ScriptState::make(K::World, 42, 6).relocate_pending);
    EXPECT_FALSE(ScriptState::make(K::Build, 42, 2).relocate_pending);
}

TEST(AutopilotState, EveryScriptAndProfileIsBuilt) {
    for (std::size_t i = 0; i < client::autopilot::SCRIPT_KIND_COUNT; ++i) {
        const auto k = static_cast<K>(i);
        EXPECT_TRUE(client::autopilot::script_built(k)) << client::autopilot::script_name(k);
    }
}

}  // namespace

}  // namespace client_autopilot_state_test
