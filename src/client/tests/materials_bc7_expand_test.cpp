#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "client/materials/bc7_expand.hpp"

namespace client_materials_bc7_expand_test {

namespace {

using namespace client::materials;

// Bits of a block from the lowest of its first byte up.
struct BlockBits {
    std::array<std::uint8_t, 16> bytes{};
    int pos = 0;
    BlockBits& put(int value, int bits) {
        for (int i = 0; i < bits; ++i, ++pos)
            if ((value >> i) & 1) bytes[static_cast<std::size_t>(pos >> 3)] |= static_cast<std::uint8_t>(1 << (pos & 7));
        return *this;
    }
};

// Mode 6: every channel from 0 to 255 (7-bit ends 0 and 127, p-bits 0 and 1), texel i at index i.
std::array<std::uint8_t, 16> ramp_block() {
    BlockBits b;
    b.put(0x40, 7);
    for (int c = 0; c < 4; ++c) b.put(0, 7).put(127, 7);
    b.put(0, 1).put(1, 1);
    for (int i = 0; i < 16; ++i) b.put(i, i == 0 ? 3 : 4);
    return b.bytes;
}

// Mode 5, rotation 1 (alpha and red swap): colour ends 0 and 255, alpha ends 10 and 200; colour
// index 1 for the first texel and 3 for the rest, alpha index 0 everywhere.
std::array<std::uint8_t, 16> rotated_block() {
    BlockBits b;
    b.put(0x20, 6).put(1, 2);
    for (int c = 0; c < 3; ++c) b.put(0, 7).put(127, 7);
    b.put(10, 8).put(200, 8);
    b.put(1, 1);
    for (int i = 1; i < 16; ++i) b.put(3, 2);
    b.put(0, 1);
    for (int i = 1; i < 16; ++i) b.put(0, 2);
    EXPECT_EQ(b.pos, 128);
    return b.bytes;
}

TEST(Bc7Expand, DecodesTheTwoBakedModesAndRefusesOthers) {
    const auto ramp = decode_bc7_block(ramp_block().data());
    ASSERT_TRUE(ramp);
    // ((64 - w) * 0 + w * 255 + 32) >> 6 for the weights of indices 0, 8 and 15.
    for (const auto& [texel, value] : {std::pair{0, 0}, {8, 135}, {15, 255}})
        for (int c = 0; c < 4; ++c) EXPECT_EQ((*ramp)[static_cast<std::size_t>(4 * texel + c)], value) << texel << " " << c;

    const auto rotated = decode_bc7_block(rotated_block().data());
    ASSERT_TRUE(rotated);
    EXPECT_EQ((std::array<int, 4>{(*rotated)[0], (*rotated)[1], (*rotated)[2], (*rotated)[3]}), (std::array<int, 4>{10, 84, 84, 84}));
    EXPECT_EQ((std::array<int, 4>{(*rotated)[4], (*rotated)[5], (*rotated)[6], (*rotated)[7]}), (std::array<int, 4>{10, 255, 255, 255}));

    std::array<std::uint8_t, 16> mode1{};
    mode1[0] = 0x02;
    EXPECT_FALSE(decode_bc7_block(mode1.data()));
}

// Two layers of a 4-texel chain (4, 2, 1): each level one block; the smaller levels keep the
// block's top left corner. An array with a block of another mode stays as it was.
TEST(Bc7Expand, ArraysBecomeTheirTexelsLevelByLevel) {
    ArrayTexels a;
    a.format = "Bc7RgbaUnormSrgb";
    a.compressed = true;
    a.size = 4;
    a.layers = 2;
    a.mip_levels = 3;
    for (int i = 0; i < 6; ++i) {
        const auto block = i == 4 ? rotated_block() : ramp_block();
        a.data.insert(a.data.end(), block.begin(), block.end());
    }
    ArrayTexels refused = a;
    refused.data[16 * 5] = 0x02;
    ASSERT_TRUE(expand_bc7_array(a, 2));
    EXPECT_EQ(a.format, "Rgba8UnormSrgb");
    EXPECT_FALSE(a.compressed);
    ASSERT_EQ(a.data.size(), 2u * (16 + 4 + 1) * 4);
    auto red = [&](std::size_t layer, std::size_t texel_at) { return a.data[(layer * 21 + texel_at) * 4]; };
    EXPECT_EQ(red(0, 15), 255);
    // Level 1 of layer 0: the block's texels 0, 1, 4 and 5.
    EXPECT_EQ((std::array<int, 4>{red(0, 16), red(0, 17), red(0, 18), red(0, 19)}), (std::array<int, 4>{0, 16, 68, 84}));
    EXPECT_EQ(red(0, 20), 0);
    EXPECT_EQ(red(1, 16), 10) << "layer 1's level 1 is the rotated block";

    const std::vector<std::uint8_t> before = refused.data;
    EXPECT_FALSE(expand_bc7_array(refused, 2));
    EXPECT_EQ(refused.data, before);
    EXPECT_EQ(refused.format, "Bc7RgbaUnormSrgb");
}

}  // namespace

}  // namespace client_materials_bc7_expand_test
