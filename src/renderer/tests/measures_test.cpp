/*
 * Checks three image measures on hand-made pixel arrays small enough to work out on paper. Images
 * are RGBA bytes, row by row, and the expected values are exact, with no tolerance. The inputs sit
 * on the edges of the rules: sums that end in a half, luma steps just either side of 0.1, and a
 * mask that marks nothing.
 */
#include "renderer/image/measures.hpp"

#include <gtest/gtest.h>

namespace renderer::image::measures_test {
namespace {

TEST(ImageMeasures, BoxDownscaleRoundsHalvesUpAndDropsRemainders) {
    // The 99s fill a third column, which cannot complete a 2 x 2 box, so they must leave no trace
    // in the result.
    Rgba8Image img{3, 2, {
        0, 1, 255, 10,   1, 2, 255, 10,   99, 99, 99, 99,
        1, 1, 254, 11,   0, 2, 254, 11,   99, 99, 99, 99,
    }};
    const auto out = box_downscale(img, 2);
    EXPECT_EQ(out.width, 1u);
    EXPECT_EQ(out.height, 1u);
    // sums 2, 6, 1018, 42 plus 2, divided by 4
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{1, 2, 255, 11}));
}

TEST(ImageMeasures, LumaEdgeMaskUsesFourNeighboursAndTheStep) {
    // One row: luma steps of 25/255 (< 0.1) then 26/255 (>= 0.1).
    Rgba8Image img{3, 1, {0, 0, 0, 255, 25, 25, 25, 255, 51, 51, 51, 255}};
    EXPECT_EQ(luma_edge_mask(img.pixels, 3, 1), (std::vector<std::uint8_t>{0, 1, 1}));
    Rgba8Image column{1, 2, {0, 0, 0, 255, 255, 255, 255, 255}};
    EXPECT_EQ(luma_edge_mask(column.pixels, 1, 2), (std::vector<std::uint8_t>{1, 1}));
    // Pairs a hair either side of the step, as the double-precision luma has them (single
    // precision put each on the other side).
    struct Pair {
        std::uint8_t a[3], b[3];
        std::uint8_t edge;
    };
    for (const Pair& p : {Pair{{87, 88, 15}, {179, 4, 223}, 1},    // step 0.1000000047
                          Pair{{213, 147, 86}, {73, 157, 46}, 0}}) {  // step 0.0999999958
        const std::vector<std::uint8_t> pair = {p.a[0], p.a[1], p.a[2], 255, p.b[0], p.b[1], p.b[2], 255};
        EXPECT_EQ(luma_edge_mask(pair, 2, 1), (std::vector<std::uint8_t>{p.edge, p.edge})) << int{p.a[0]};
        // The same pair stacked: vertical neighbours must meet the same threshold as horizontal
        // ones.
        EXPECT_EQ(luma_edge_mask(pair, 1, 2), (std::vector<std::uint8_t>{p.edge, p.edge})) << int{p.a[0]};
    }
}

TEST(ImageMeasures, MaskedMeansCountOnlyMarkedPixels) {
    const std::vector<std::uint8_t> a = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> b = {255, 0, 0, 0, 0, 0, 0, 0};
    // One marked pixel with a red difference of 255 gives 1.0; averaging over both pixels would
    // give 0.5.
    const auto m = masked_diff_means(a, b, std::vector<std::uint8_t>{1, 0});
    EXPECT_EQ(m.r, 1.0);
    // With no pixel marked the count is zero, and the mean must come out 0, not NaN.
    const auto none = masked_diff_means(a, b, std::vector<std::uint8_t>{0, 0});
    EXPECT_EQ(none.r, 0.0);
}

}  // namespace
}  // namespace renderer::image::measures_test
