#include "renderer/lit/smaa.hpp"

#include <gtest/gtest.h>

namespace renderer::lit::smaa_test {
namespace {

using E = SmaaEnd;

// A staircase of steps n pixels long: each step is a line whose ends bend to
// opposite sides. Its pixels' coverages add up to the two triangles between
// the straight silhouette and the step, n / 4 in all, half on each side.
TEST(SmaaArea, StepsCoverTheTrianglesUnderTheSilhouette) {
    for (std::uint32_t n : {1u, 2u, 7u, 32u}) {
        double own = 0.0, other = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const SmaaCoverage c = smaa_coverage(i, n - 1 - i, E::Other, E::Own);
            EXPECT_LE(c.own, 0.5f);
            EXPECT_LE(c.other, 0.5f);
            own += c.own;
            other += c.other;
        }
        EXPECT_NEAR(own + other, n / 4.0, 1e-5) << n;
        EXPECT_NEAR(own, other, 1e-5) << n;
    }
    // One pixel's step: an eighth each way, the 45° staircase.
    const SmaaCoverage one = smaa_coverage(0, 0, E::Own, E::Other);
    EXPECT_NEAR(one.own, 0.125f, 1e-6f);
    EXPECT_NEAR(one.other, 0.125f, 1e-6f);
}

TEST(SmaaArea, ShapesOfLinesAndTheirMirrorImages) {
    struct Case {
        std::uint32_t before, after;
        E first, last;
        bool own, other;  // which shares are above zero
    };
    const Case cases[] = {
        {3, 4, E::Flat, E::Flat, false, false},   // nothing bends: no blending
        {0, 5, E::Own, E::Flat, true, false},     // L: only near the bent end
        {5, 0, E::Own, E::Flat, false, false},    // the far half of an L stays sharp
        {2, 2, E::Own, E::Own, true, false},      // a U bent to the pixel's side
        {0, 4, E::Other, E::Other, false, true},  // a U's ends bend one way
        {1, 6, E::Other, E::Own, false, true},    // a step, before its middle
        {6, 1, E::Other, E::Own, true, false},    // and after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.after << " " << int(c.first) << " " << int(c.last));
        const SmaaCoverage a = smaa_coverage(c.before, c.after, c.first, c.last);
        EXPECT_EQ(a.own > 1e-6f, c.own);
        EXPECT_EQ(a.other > 1e-6f, c.other);
        // Read from the other end, the line is the same.
        const SmaaCoverage b = smaa_coverage(c.after, c.before, c.last, c.first);
        EXPECT_FLOAT_EQ(a.own, b.own);
        EXPECT_FLOAT_EQ(a.other, b.other);
    }
}

TEST(SmaaArea, TableHoldsTheCoveragesInBlocksOfEndKinds) {
    const SmaaAreaTable t = smaa_area_table(SMAA_MAX_REACH);
    const std::uint32_t block = SMAA_MAX_REACH + 1;
    ASSERT_EQ(t.side, 3 * block);
    ASSERT_EQ(t.rgba.size(), std::size_t{t.side} * t.side * 4);
    for (const auto& [before, after, first, last] :
         {std::tuple{0u, 0u, E::Own, E::Other}, std::tuple{10u, 3u, E::Other, E::Own}, std::tuple{0u, 64u, E::Own, E::Flat},
          std::tuple{64u, 64u, E::Other, E::Other}}) {
        const SmaaCoverage c = smaa_coverage(before, after, first, last);
        const std::size_t x = std::size_t(first) * block + before, y = std::size_t(last) * block + after;
        const std::uint8_t* texel = t.rgba.data() + (y * t.side + x) * 4;
        EXPECT_NEAR(texel[0] / 255.0f, c.own, 0.5f / 255.0f);
        EXPECT_NEAR(texel[1] / 255.0f, c.other, 0.5f / 255.0f);
        EXPECT_EQ(texel[2], 0);
    }
}

TEST(SmaaArea, PresetsSearchFartherAsTheyRise) {
    const SmaaParameters low = smaa_parameters(Smaa::Preset::Low), high = smaa_parameters(Smaa::Preset::High);
    const SmaaParameters ultra = smaa_parameters(Smaa::Preset::Ultra);
    EXPECT_FLOAT_EQ(high.threshold, 0.1f);
    EXPECT_EQ(high.reach, 32u);
    EXPECT_FLOAT_EQ(high.corner_rounding, 0.25f);
    EXPECT_LT(low.reach, high.reach);
    EXPECT_LE(ultra.reach, SMAA_MAX_REACH);
    EXPECT_LT(ultra.threshold, high.threshold);
}

}  // namespace
}  // namespace renderer::lit::smaa_test
