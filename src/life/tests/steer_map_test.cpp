/*
 * Checks the steering map, the angle helpers, the stuck detour and the inline length. Map tests
 * start from open_map and set only the directions they are about; indices follow STEER_DIRECTIONS,
 * where 0 is -z, 4 is -x, 8 is +z and 12 is +x. The detour test is one long sequence in which
 * every call depends on the state left by the calls before it, so its steps cannot be reordered.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "life/steer_map.hpp"

namespace life_steer_map_test {

namespace {

using life::SteerMap;

// A default map has infinite danger everywhere and would refuse every direction, so tests need
// this open one.
SteerMap open_map() {
    SteerMap m;
    m.danger.fill(0.0f);
    m.least_danger = 0.0f;
    return m;
}

TEST(SteerMap, ChoosesTheSafestInterestingDirection) {
    SteerMap m = open_map();
    // The dangers are all 0 here; least_danger alone makes the map count as blocked.
    m.least_danger = 1.0f;
    m.interest[3] = 1.0f;
    EXPECT_FALSE(m.best_direction(1, {0, -1}, {0, -1}).has_value());  // everything blocked

    m = open_map();
    m.danger.fill(0.5f);
    m.danger[5] = 0.4f;
    m.danger[6] = 0.5f;  // exactly least + 0.1: still a candidate
    m.least_danger = SteerMap::min_value(m.danger, 1);
    EXPECT_FLOAT_EQ(m.least_danger, 0.4f);
    m.interest[6] = 0.7f;
    // Direction 9 has the highest interest, but its danger of 0.6 is over the limit of 0.4 + 0.1,
    // so 6 wins.
    m.interest[9] = 0.9f;
    m.danger[9] = 0.6f;  // too dangerous
    EXPECT_EQ(m.best_direction(1, {0, 0}, {0, -1}), 6);

    m = open_map();
    m.interest[2] = 0.5f;
    m.interest[4] = 0.5f;
    EXPECT_EQ(m.best_direction(1, {0, 0}, {0, -1}), 2);  // equal interest: the lower index

    // No interest: nearest the goal, then the facing breaks the tie. Goal +x lies between 11 and 13.
    m = open_map();
    EXPECT_EQ(m.best_direction(1, {1, 0}, {0, -1}), 12);
    EXPECT_EQ(m.best_direction(1, {0.70710677f, 0.70710677f}, {0, 1}), 10);

    // Step 2 sees even directions only.
    m = open_map();
    for (int i = 0; i < 16; i += 2) m.danger[static_cast<std::size_t>(i)] = 0.9f;
    // The minimum is taken over all sixteen directions and is 0 from the odd ones. The limit is
    // then 0.1, which no even direction at 0.9 meets. With step 2 here the minimum would be 0.9
    // and a direction would be found.
    m.least_danger = SteerMap::min_value(m.danger, 1);
    EXPECT_FALSE(m.best_direction(2, {0, -1}, {0, -1}).has_value());
}

TEST(SteerMap, ObstaclesRaiseDangerWithinReach) {
    SteerMap m = open_map();
    // An obstacle exactly at the creature's own place lies ahead in no direction, so it marks
    // none.
    m.add_obstacle(0.3f, 0, 0, {0, 0, 0.3f}, 1);
    for (float d : m.danger) EXPECT_EQ(d, 0.0f);

    m = open_map();
    m.add_obstacle(0.1f, 0, 0, {0, -2, 0.3f}, 1);  // 2 ahead on direction 0, reach 0.6
    EXPECT_FLOAT_EQ(m.danger[0], 0.4f);
    EXPECT_FLOAT_EQ(m.near_danger[0], 0.0f);
    EXPECT_FLOAT_EQ(m.danger[8], 0.0f);

    m = open_map();
    m.danger[0] = 1.0f;
    // Reach is 0.9. The higher danger of 1.0 stays because an obstacle only ever raises a value,
    // while near_danger goes from 0 to 0.4.
    m.add_obstacle(0.3f, 0, 0, {0, -0.5f, 0.3f}, 1);
    EXPECT_FLOAT_EQ(m.danger[0], 1.0f);
    EXPECT_FLOAT_EQ(m.near_danger[0], 0.4f);

    m = open_map();
    m.add_obstacle(0.3f, 0, 0, {0, -4.0f, 0.3f}, 1);  // beyond 3 + 0.9
    for (float d : m.danger) EXPECT_EQ(d, 0.0f);
}

TEST(SteerMap, TurnsTheShortWayAndHeadingsFaceTheirVector) {
    const float pi = std::numbers::pi_v<float>;
    // A target exactly half a turn away is approached by turning down, which wraps below zero to
    // just under 2 pi.
    EXPECT_NEAR(life::turn_toward_angle(0.0f, pi, pi / 16), 2 * pi - pi / 16, 1e-5f);
    EXPECT_NEAR(life::turn_toward_angle(6.2f, 0.1f, 1.0f), 0.1f, 1e-4f);
    EXPECT_NEAR(life::turn_toward_angle(1.0f, 1.1f, 0.5f), 1.1f, 1e-6f);
    // Ties the direction table, heading_of and forward_of together: a changed sign or order in one
    // of them fails here.
    for (int i = 0; i < 16; ++i) {
        const auto v = life::STEER_DIRECTIONS[static_cast<std::size_t>(i)];
        EXPECT_NEAR(life::heading_of(v), static_cast<float>(i) * pi / 8, 1e-5f) << i;
        const auto f = life::forward_of(static_cast<float>(i) * pi / 8);
        EXPECT_NEAR(f.x, v.x, 1e-6f);
        EXPECT_NEAR(f.z, v.z, 1e-6f);
    }
    EXPECT_EQ(life::normalise({0, 0}).x, 0.0f);
    EXPECT_FLOAT_EQ(life::normalise({3, 4}).z, 0.8f);
}

}  // namespace

namespace {

TEST(Detour, AStuckCreatureTurnsAsideThenTheOtherWayAndDropsItWhenItsWishTurns) {
    life::Detour d;
    const life::Vec2 east{1, 0}, p{0.2f, 0.0f};
    // The last call is at tick 380, just short of 384, so the wish comes back unchanged
    // throughout.
    for (std::uint64_t t = 0; t < life::Detour::STUCK_TICKS; t += 4) EXPECT_EQ(d.steer(p, east, t), east) << t;
    // Still within a block of where it was after 384 ticks: 120 degrees off east.
    const life::Vec2 off = d.steer({0.5f, 0.3f}, east, 384);
    EXPECT_NEAR(off.x, -0.5f, 1e-6f);
    EXPECT_NEAR(off.z, 0.8660254f, 1e-6f);
    ASSERT_TRUE(d.way.has_value());
    EXPECT_EQ(d.way->until, 384 + life::Detour::DETOUR_TICKS);
    EXPECT_EQ(d.steer({0.5f, 0.3f}, {2, 0.5f}, 388), off) << "a wish within 45 degrees keeps it";
    // Dropping the detour leaves the anchor from tick 384 in place, so the creature counts as
    // stuck again at 768.
    EXPECT_EQ(d.steer({0.5f, 0.3f}, {0, 1}, 392), (life::Vec2{0, 1})) << "one 90 degrees away drops it";
    EXPECT_FALSE(d.way.has_value());
    // Stuck again: this time the other way.
    const std::uint64_t again = 384 + life::Detour::STUCK_TICKS;
    const life::Vec2 other = d.steer({0.5f, 0.3f}, east, again);
    EXPECT_NEAR(other.x, -0.5f, 1e-6f);
    EXPECT_NEAR(other.z, -0.8660254f, 1e-6f);
    // The position is 0.7 from the anchor and only 200 ticks have passed, so the second detour
    // simply goes on.
    EXPECT_EQ(d.steer({1.2f, 0.3f}, east, again + 200), other);
    // It expires after 1280 ticks; having moved a block away, the watch starts again from there.
    EXPECT_EQ(d.steer({2.0f, 0.3f}, east, again + life::Detour::DETOUR_TICKS), east);
    EXPECT_EQ(d.anchor->tick, again + life::Detour::DETOUR_TICKS);
    // No wish: neither anchor nor detour.
    EXPECT_EQ(d.steer(p, {0, 0}, 9000), (life::Vec2{0, 0}));
    EXPECT_FALSE(d.anchor.has_value());
    EXPECT_FALSE(d.way.has_value());
}

}  // namespace

// The steps' lengths must be std::hypot's to the bit, or replays would drift from older runs.
TEST(SteerMap, LengthOfIsHypotToTheBit) {
    constexpr float INF = std::numeric_limits<float>::infinity(), NaN = std::numeric_limits<float>::quiet_NaN();
    // Covers squares that vanish or overflow in float but not in double, and infinity paired with
    // NaN, where hypot gives infinity but a plain root of the sum would give NaN.
    const std::pair<float, float> cases[] = {
        {0.0f, 0.0f}, {-0.0f, 3.0f}, {3.0f, 4.0f}, {1e-30f, 1e-30f}, {1e-45f, 0.0f}, {3e38f, 3e38f},
        {-7.25f, 0.1f}, {INF, NaN}, {NaN, -INF}, {NaN, 1.0f}, {1.0f, INF}};
    for (const auto& [x, z] : cases) {
        const float want = std::hypot(x, z), got = life::length_of(x, z);
        // NaN has many bit patterns, so only being NaN is compared.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << x << " " << z;
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << x << " " << z;
        }
    }
    // And over a spread of ordinary coordinates.
    std::uint32_t s = 12345;
    // The fixed seed and the wrapping 32-bit arithmetic give the same points on every run, with x
    // within 32768 of zero and z within about 2147.
    for (int i = 0; i < 200000; ++i) {
        s = s * 1664525u + 1013904223u;
        const float x = static_cast<float>(static_cast<std::int32_t>(s)) / 65536.0f;
        s = s * 1664525u + 1013904223u;
        const float z = static_cast<float>(static_cast<std::int32_t>(s)) / 1.0e6f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(life::length_of(x, z)), std::bit_cast<std::uint32_t>(std::hypot(x, z)));
    }
}

}  // namespace life_steer_map_test
