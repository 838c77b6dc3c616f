#include <gtest/gtest.h>

#include <vector>

#include "client/materials/mip_chain.hpp"

namespace client_materials_mip_chain_test {

namespace {

using client::materials::prepare::build_mip_chain;
using client::materials::prepare::LayerArrayKind;
using client::materials::prepare::mip_chain_length;
using client::materials::prepare::mip_level_count;

std::vector<std::uint8_t> chain_of(const std::vector<std::uint8_t>& level0, std::uint32_t size, LayerArrayKind kind) {
    std::vector<std::uint8_t> out(mip_chain_length(size));
    build_mip_chain(level0, size, kind, out);
    return out;
}

TEST(MipChain, LengthsAndLevelCounts) {
    EXPECT_EQ(mip_chain_length(1024), 5'592'404u);
    EXPECT_EQ(mip_level_count(1024), 11u);
    EXPECT_EQ(mip_chain_length(1), 4u);
    EXPECT_EQ(mip_level_count(1), 1u);
}

TEST(MipChain, SizeOneIsTheInputAlone) {
    EXPECT_EQ(chain_of({1, 2, 3, 4}, 1, LayerArrayKind::Normal), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Each 2x2 level reduces to the 1x1 texel after the four input bytes.
TEST(MipChain, TwoByTwoCasesPerMode) {
    struct Case {
        LayerArrayKind kind;
        std::vector<std::uint8_t> level0;
        std::vector<std::uint8_t> child;
    };
    const std::vector<Case> cases{
        // Averaged in linear light: 0.25 encodes to 137, not 64.
        {LayerArrayKind::Albedo, {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, {137, 0, 0, 255}},
        // Cancelling normals fall back to straight up.
        {LayerArrayKind::Normal, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}, {128, 128, 255, 255}},
        // Linear bytes; 127.5 rounds up.
        {LayerArrayKind::Arm, {0, 255, 0, 255, 255, 0, 255, 255, 0, 255, 0, 255, 255, 0, 255, 255}, {128, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        const auto chain = chain_of(c.level0, 2, c.kind);
        ASSERT_EQ(chain.size(), 20u);
        EXPECT_TRUE(std::equal(c.level0.begin(), c.level0.end(), chain.begin()));
        EXPECT_EQ(std::vector<std::uint8_t>(chain.begin() + 16, chain.end()), c.child)
            << "kind " << static_cast<int>(c.kind);
    }
}

// A lower level comes from the working values above, not their rounded bytes:
// a 4x4 albedo of one dark value stays exactly that value all the way down.
TEST(MipChain, UniformLevelsStayUniform) {
    std::vector<std::uint8_t> level0;
    for (int i = 0; i < 16; ++i) level0.insert(level0.end(), {13, 77, 200, 9});
    const auto chain = chain_of(level0, 4, LayerArrayKind::Albedo);
    for (std::size_t i = 0; i < chain.size(); i += 4) {
        EXPECT_EQ(chain[i], 13);
        EXPECT_EQ(chain[i + 1], 77);
        EXPECT_EQ(chain[i + 2], 200);
        EXPECT_EQ(chain[i + 3], 9);
    }
}

TEST(MipChainDeath, WrongShapesStop) {
    std::vector<std::uint8_t> out(mip_chain_length(4));
    const std::vector<std::uint8_t> three(4 * 9);
    EXPECT_DEATH(build_mip_chain(three, 3, LayerArrayKind::Arm, out),
                 "size.is_power_of_two\\(\\) && level0.len\\(\\) == 4");
    const std::vector<std::uint8_t> four(4 * 16);
    std::vector<std::uint8_t> short_out(10);
    EXPECT_DEATH(build_mip_chain(four, 4, LayerArrayKind::Arm, short_out), "assertion failed");
}

}  // namespace

}  // namespace client_materials_mip_chain_test
