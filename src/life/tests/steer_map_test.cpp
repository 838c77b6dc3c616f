#include <gtest/gtest.h>

#include <numbers>

#include "life/steer_map.hpp"

namespace {

using life::SteerMap;

SteerMap open_map() {
    SteerMap m;
    m.danger.fill(0.0f);
    m.least_danger = 0.0f;
    return m;
}

TEST(SteerMap, ChoosesTheSafestInterestingDirection) {
    SteerMap m = open_map();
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
    m.least_danger = SteerMap::min_value(m.danger, 1);
    EXPECT_FALSE(m.best_direction(2, {0, -1}, {0, -1}).has_value());
}

TEST(SteerMap, ObstaclesRaiseDangerWithinReach) {
    SteerMap m = open_map();
    m.add_obstacle(0.3f, 0, 0, {0, 0, 0.3f}, 1);
    for (float d : m.danger) EXPECT_EQ(d, 0.0f);

    m = open_map();
    m.add_obstacle(0.1f, 0, 0, {0, -2, 0.3f}, 1);  // 2 ahead on direction 0, reach 0.6
    EXPECT_FLOAT_EQ(m.danger[0], 0.4f);
    EXPECT_FLOAT_EQ(m.near_danger[0], 0.0f);
    EXPECT_FLOAT_EQ(m.danger[8], 0.0f);

    m = open_map();
    m.danger[0] = 1.0f;
    m.add_obstacle(0.3f, 0, 0, {0, -0.5f, 0.3f}, 1);
    EXPECT_FLOAT_EQ(m.danger[0], 1.0f);
    EXPECT_FLOAT_EQ(m.near_danger[0], 0.4f);

    m = open_map();
    m.add_obstacle(0.3f, 0, 0, {0, -4.0f, 0.3f}, 1);  // beyond 3 + 0.9
    for (float d : m.danger) EXPECT_EQ(d, 0.0f);
}

TEST(SteerMap, TurnsTheShortWayAndHeadingsFaceTheirVector) {
    const float pi = std::numbers::pi_v<float>;
    EXPECT_NEAR(life::turn_toward_angle(0.0f, pi, pi / 16), 2 * pi - pi / 16, 1e-5f);
    EXPECT_NEAR(life::turn_toward_angle(6.2f, 0.1f, 1.0f), 0.1f, 1e-4f);
    EXPECT_NEAR(life::turn_toward_angle(1.0f, 1.1f, 0.5f), 1.1f, 1e-6f);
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
