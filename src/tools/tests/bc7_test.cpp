#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/hash.hpp"
#include "tools/bc7/bc7.hpp"

namespace tools_bc7_test {

namespace {

using namespace tools::bc7;

double mean_sq_error(const Texels& a, const Texels& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s / static_cast<double>(a.size());
}

// Colours on one line through RGB space, as one endpoint pair can hold them.
Texels gradient(int seed) {
    Texels t{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int k = static_cast<int>(i);
        t[4 * i + 0] = static_cast<std::uint8_t>(20 + 10 * k + seed);
        t[4 * i + 1] = static_cast<std::uint8_t>(200 - 8 * k);
        t[4 * i + 2] = static_cast<std::uint8_t>(90 + 3 * k);
        t[4 * i + 3] = 255;
    }
    return t;
}

// Opaque blocks take mode 6, varying alpha mode 5 when it fits better; both
// decode close to the input.
TEST(Bc7, ModesAndRoundTripError) {
    struct Case {
        const char* what;
        Texels texels;
        int mode;
        double max_mse;
    };
    Texels flat{};
    for (std::size_t i = 0; i < 16; ++i) {
        flat[4 * i] = 77;
        flat[4 * i + 1] = 140;
        flat[4 * i + 2] = 3;
        flat[4 * i + 3] = 255;
    }
    Texels cutout = gradient(0);
    for (std::size_t i = 0; i < 16; ++i) cutout[4 * i + 3] = (i % 3 == 0) ? 0 : 255;
    const std::vector<Case> cases{
        {"flat", flat, 6, 1.0},
        {"opaque gradient", gradient(5), 6, 4.0},
        {"cut-out alpha", cutout, 5, 100.0},
    };
    for (const auto& c : cases) {
        const Block b = encode_block(c.texels);
        EXPECT_EQ(block_mode(b), c.mode) << c.what;
        const Texels d = decode_block(b);
        EXPECT_LE(mean_sq_error(d, c.texels), c.max_mse) << c.what;
        // Cut-out edges and opaque blocks keep their alpha exactly.
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(d[4 * i + 3], c.texels[4 * i + 3]) << c.what << " texel " << i;
    }
}

// Noise is the worst case for two endpoints: never worse than filling the
// block with its mean colour, and the opaque alpha stays exactly 255.
TEST(Bc7, NoiseStaysBoundedAndOpaque) {
    std::mt19937 rng(42);
    for (int n = 0; n < 200; ++n) {
        Texels t{};
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t c = 0; c < 3; ++c) t[4 * i + c] = static_cast<std::uint8_t>(rng() % 256);
            t[4 * i + 3] = 255;
        }
        const Texels d = decode_block(encode_block(t));
        for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(d[4 * i + 3], 255);
        Texels flat = t;
        for (std::size_t c = 0; c < 3; ++c) {
            int sum = 0;
            for (std::size_t i = 0; i < 16; ++i) sum += t[4 * i + c];
            for (std::size_t i = 0; i < 16; ++i) flat[4 * i + c] = static_cast<std::uint8_t>((sum + 8) / 16);
        }
        EXPECT_LE(mean_sq_error(d, t), mean_sq_error(flat, t)) << "block " << n;
    }
}

TEST(Bc7, DecoderReadsRotationAndReservedModes) {
    Block reserved{};
    EXPECT_EQ(decode_block(reserved), Texels{});
    // Mode 5, rotation 1 (red and alpha swap): colour endpoints 0, alpha 255..255.
    Block b{};
    b[0] = 0x20 | 0x40;  // mode 5, rotation bits 01
    // Alpha endpoints sit at bits 50..65.
    for (int bit = 50; bit < 66; ++bit) b[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
    const Texels t = decode_block(b);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[3], 0);
}

TEST(Bc7, ChainLayoutAndDeterminism) {
    std::vector<std::uint8_t> chain;
    std::mt19937 rng(7);
    for (std::uint32_t s = 16; s >= 1; s >>= 1)
        for (std::size_t i = 0; i < 4u * s * s; ++i) chain.push_back(static_cast<std::uint8_t>(rng() % 256));
    const auto a = encode_chain(chain, 16);
    EXPECT_EQ(a.size(), level_bytes(16) + level_bytes(8) + level_bytes(4) + level_bytes(2) + level_bytes(1));
    EXPECT_EQ(level_bytes(2), 16u);
    EXPECT_EQ(level_bytes(1024), 1'048'576u);
    EXPECT_EQ(base::fnv1a64(std::span<const std::uint8_t>(a)), base::fnv1a64(std::span<const std::uint8_t>(encode_chain(chain, 16))));
    // A 1x1 level is one block of that texel repeated.
    const std::vector<std::uint8_t> one{10, 20, 30, 255};
    const auto enc = encode_image(one, 1);
    ASSERT_EQ(enc.size(), 16u);
    Block blk{};
    std::copy(enc.begin(), enc.end(), blk.begin());
    const Texels d = decode_block(blk);
    EXPECT_NEAR(d[60], 10, 1);
    EXPECT_NEAR(d[62], 30, 1);
}

}  // namespace

}  // namespace tools_bc7_test
