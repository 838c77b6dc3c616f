// The relief texel reference: unknown texels, flat ground, the sun overhead, one ring of raised
// sky samples, and marches that end at the window or at unknown ground.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/lod/relief_reference.hpp"

namespace client::lod::lod_relief_reference_test {
namespace {

constexpr std::int32_t SIDE = 128;

struct Map {
    std::vector<std::uint16_t> h = std::vector<std::uint16_t>(SIDE * SIDE, 100);
    ReliefWindow w{0, 0, SIDE};
    std::uint16_t& at(std::int32_t x, std::int32_t z) {
        return h[static_cast<std::size_t>(((x % SIDE) + SIDE) % SIDE + SIDE * (((z % SIDE) + SIDE) % SIDE))];
    }
    ReliefTexel texel(std::int32_t x, std::int32_t z, glm::vec3 l) { return horizon_angle_cpu(h, w, x, z, l); }
};

TEST(ReliefReference, UnknownTexelsAndTheWindowEdge) {
    Map m;
    m.at(64, 64) = 0;
    EXPECT_EQ(m.texel(64, 64, {1, 0, 0}).sun, 1.0f);
    EXPECT_EQ(m.texel(64, 64, {1, 0, 0}).sky, 1.0f);
    // The lowest row and column lie outside the centred test; the highest inside.
    EXPECT_FALSE(relief_height_at(m.h, m.w, 0, 10).known);
    EXPECT_FALSE(relief_height_at(m.h, m.w, 10, 0).known);
    EXPECT_TRUE(relief_height_at(m.h, m.w, 127, 127).known);
    const ReliefTexel edge = m.texel(0, 30, {1, 0, 0});
    EXPECT_EQ(edge.sun, 1.0f);
    EXPECT_EQ(edge.sky, 1.0f);
}

TEST(ReliefReference, FlatGroundSunOverheadAndARaisedRing) {
    Map m;
    const ReliefTexel low = m.texel(64, 64, {1, 0, 0});
    // Every sample sits one block under the ray; the farthest inside the window (d = 4 * 1.6^8,
    // 43 texels east) sets the horizon just below level.
    EXPECT_NEAR(low.sun, 0.5f + std::atan(1.0f / (4.0f * std::pow(1.6f, 8.0f))) / 0.034906585f, 1e-4f);
    EXPECT_EQ(low.sky, 1.0f);
    EXPECT_EQ(m.texel(64, 64, {0, 1, 0}).sun, 1.0f);

    // The first sky samples (2 texels away in the eight directions) one unit higher.
    for (int i = 0; i < 8; ++i) {
        const float theta = static_cast<float>(i) * 6.2831855f * 0.125f;
        m.at(static_cast<std::int32_t>(std::floor(std::cos(theta) * 2.0f + 64.5f)),
             static_cast<std::int32_t>(std::floor(2.0f * std::sin(theta) + 64.5f))) = 101;
    }
    EXPECT_NEAR(m.texel(64, 64, {0, 1, 0}).sky, 0.87597f, 1e-4f);

    // A sky direction whose first sample is unknown adds nothing.
    Map hole;
    hole.at(66, 64) = 0;
    hole.at(64, 66) = 200;
    const float one = 1.0f - std::sin(std::atan(100.0f / 8.0f)) / 8.0f;
    EXPECT_NEAR(hole.texel(64, 64, {0, 1, 0}).sky, one, 1e-5f);
}

TEST(ReliefReference, AWallTowardsTheSunShadesAndAnUnknownSampleEndsTheMarch) {
    Map m;
    for (std::int32_t z = 0; z < SIDE; ++z)
        for (std::int32_t x = 67; x < 74; ++x) m.at(x, z) = 140;  // a wall 40 blocks high, from 12 blocks east
    const glm::vec3 low_sun = glm::normalize(glm::vec3(1.0f, 0.3f, 0.0f));
    EXPECT_EQ(m.texel(64, 64, low_sun).sun, 0.0f);
    EXPECT_GT(m.texel(64, 64, -low_sun * glm::vec3(1, -1, 1)).sun, 0.99f);  // the sun behind the texel
    // A march that meets unknown ground before the wall never reads the wall.
    m.at(65, 64) = 0;
    EXPECT_EQ(m.texel(64, 64, low_sun).sun, 1.0f);
}

}  // namespace
}  // namespace client::lod::lod_relief_reference_test
