/*
 * Compares linear_to_srgb_byte with the sRGB formula computed directly, expecting equal bytes. A
 * binary search over float bit patterns finds where each output byte from 1 to 255 begins, and the
 * floats around that point are compared one by one. A coarse sweep of 0 to 1 and a few inputs at
 * or beyond the ends follow.
 */
#include "renderer/loader/mips.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace renderer::mips_test {
namespace {

std::uint8_t by_formula(float c) {
    const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::clamp(std::lround(s * 255.0f), 0L, 255L));
}

// The table must give the formula's byte everywhere, above all where the byte steps.
TEST(LinearToSrgbByte, GivesTheFormulasByteAtEveryStepAndAcrossTheRange) {
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    int steps = 0;
    std::uint32_t lo = 0;
    for (int b = 1; b <= 255; ++b) {
        // The first float whose byte reaches b.
        std::uint32_t l = lo, h = one;
        // Bit patterns of non-negative floats sort as their values do, so the search can halve
        // plain integers. It starts from the previous step, since a higher byte cannot begin
        // earlier.
        while (l < h) {
            const std::uint32_t m = l + (h - l) / 2;
            if (by_formula(std::bit_cast<float>(m)) >= b) h = m;
            else l = m + 1;
        }
        // The lower end stops at 0 because the unsigned subtraction would wrap.
        for (std::uint32_t u = l > 300 ? l - 300 : 0; u <= std::min(l + 300, one); ++u) {
            const float f = std::bit_cast<float>(u);
            ASSERT_EQ(loader::linear_to_srgb_byte(f), by_formula(f)) << f;
        }
        ++steps;
        lo = l;
    }
    EXPECT_EQ(steps, 255);
    for (std::uint32_t u = 0; u <= one; u += 4099) {
        const float f = std::bit_cast<float>(u);
        ASSERT_EQ(loader::linear_to_srgb_byte(f), by_formula(f)) << f;
    }
    for (const float f : {-1.0f, -0.0f, -1e-30f, 1.0f, 1.0000001f, 2.0f, 1e30f})
        EXPECT_EQ(loader::linear_to_srgb_byte(f), by_formula(f)) << f;
}

}  // namespace
}  // namespace renderer::mips_test
