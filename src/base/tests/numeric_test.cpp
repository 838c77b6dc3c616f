/*
 * Checks two pieces of number handling at their edges: float to integer conversion that clamps
 * where a plain cast would be undefined, and integer division that rounds down instead of toward
 * zero.
 */
#include "base/numeric.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace base_numeric_test {

namespace {

TEST(Numeric, SaturatingCastHandlesNanAndRange) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(base::saturating_cast<std::int32_t>(nan), 0);
    EXPECT_EQ(base::saturating_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(base::saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(base::saturating_cast<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
    // Within range the fraction is dropped toward zero, so -2.7 gives -2 and, below, 255.9 gives
    // 255 without clamping.
    EXPECT_EQ(base::saturating_cast<std::int32_t>(-2.7f), -2);
    EXPECT_EQ(base::saturating_cast<std::uint8_t>(-1.0), 0);
    EXPECT_EQ(base::saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(base::saturating_cast<std::uint8_t>(256.0), 255);
    EXPECT_EQ(base::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(base::saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
}

TEST(Numeric, FloorDivAndModRoundTowardNegativeInfinity) {
    // Each row satisfies a == div * b + mod with mod from 0 to b - 1. For -33 and 32 that is -2 *
    // 32 + 31, where the built-in operators give -1 and -1.
    struct Case { int a, b, div, mod; };
    const Case cases[] = {
        {0, 32, 0, 0}, {31, 32, 0, 31}, {32, 32, 1, 0}, {-1, 32, -1, 31},
        {-32, 32, -1, 0}, {-33, 32, -2, 31}, {7, 3, 2, 1}, {-7, 3, -3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::floor_div(c.a, c.b), c.div) << c.a << "/" << c.b;
        EXPECT_EQ(base::floor_mod(c.a, c.b), c.mod) << c.a << "%" << c.b;
    }
}

}  // namespace

}  // namespace base_numeric_test
