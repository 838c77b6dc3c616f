/*
 * Pins the byte layout of generated water frames and the frames the decoder turns down. The first
 * test encodes sources with more and more parts, checks sizes and offsets in the raw bytes, and
 * then takes the fullest one through compression and back. The second starts from two frames the
 * decoder accepts, damages copies of them and compresses each again, so that a refusal comes from
 * the frame's content and not from a broken blob.
 */
#include <gtest/gtest.h>

#include "voxel_core/codec.hpp"
#include "voxel_core/water_frame.hpp"

namespace voxel_core::water_frame_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

WaterPlane filled(std::uint8_t v) {
    WaterPlane p;
    p.fill(v);
    return p;
}

TEST(WaterFrameTest, Layouts) {
    WaterFrameSource only_base;
    // The frame is 2 header bytes and 1024 base bytes. Base cell 3 therefore lands at offset 5,
    // and its neighbour, still WATER_NO_BASE, is written as 32.
    only_base.base = filled(WATER_NO_BASE);
    only_base.base[3] = 4;
    const Bytes f = encode_generated_water_frame_bytes(only_base);
    ASSERT_EQ(f.size(), 1026u);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2 + 3], 4);
    EXPECT_EQ(f[2 + 4], 32);

    WaterFrameSource a = only_base;
    a.list_a = {{1, 2, -3}, {0xAABBCCDD, 5, 6}};
    const Bytes fa = encode_generated_water_frame_bytes(a);
    // List A adds its plane of 1024 bytes, a count byte and 10 bytes per entry: 1026 + 1024 + 1 +
    // 2 * 10 = 2071. The plane was not set here and goes out as zeros.
    ASSERT_EQ(fa.size(), 1026u + 1024u + 1u + 20u);
    EXPECT_EQ(fa[1], WATER_HAS_LIST_A);
    EXPECT_EQ(Bytes(fa.begin() + 1026, fa.begin() + 2050), Bytes(1024, 0));
    EXPECT_EQ(fa[2050], 2);
    // An entry is two 4-byte numbers and one 2-byte number, low byte first; -3 is 0xFFFD and so
    // becomes FD FF.
    EXPECT_EQ(Bytes(fa.begin() + 2051, fa.begin() + 2061), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF}));

    // Plane 4 and list B travel only with plane 3.
    WaterFrameSource no3 = only_base;
    no3.plane4 = filled(1);
    no3.list_b = {{1, 1, 1, 1}};
    EXPECT_EQ(encode_generated_water_frame_bytes(no3).size(), 1026u);

    // Every part present and full: the largest frame.
    WaterFrameSource all;
    all.base = filled(0);
    all.plane1 = filled(31);
    all.plane2 = filled(2);
    all.plane_a = filled(7);
    all.list_a.assign(4, {9, 9, 9});
    all.plane3 = filled(3);
    all.plane4 = filled(4);
    all.list_b.assign(255, {1, 2, 3, 255});
    const Bytes full = encode_generated_water_frame_bytes(all);
    EXPECT_EQ(full.size(), WATER_FRAME_MAX_BYTES);
    // Five presence bits for the five optional planes; the base has no bit because it is in every
    // frame.
    EXPECT_EQ(full[1], 0x1F);
    EXPECT_EQ(full[2 + 1024 * 3], 7);  // plane A after base, plane 1, plane 2
    EXPECT_EQ(full.back(), 255);

    const Bytes blob = encode_generated_water_frame(all);
    auto back = decompress_blob(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);

    auto decoded = decode_generated_water_frame(blob);
    ASSERT_TRUE(decoded) << codec_error_debug(decoded.error());
    // Encoding the decoded source again compares every part that reaches the wire without
    // comparing the structs field by field.
    EXPECT_EQ(encode_generated_water_frame_bytes(*decoded), full);

    EXPECT_EQ(generated_water_default_top(0), 31);
    EXPECT_EQ(generated_water_default_top(1), 30);
    EXPECT_EQ(generated_water_default_top(2), -2);
}

TEST(WaterFrameTest, ReceiverRefuses) {
    WaterFrameSource a;
    a.base = filled(WATER_NO_BASE);
    a.list_a = {{1, 2, 3}};
    const Bytes good_a = encode_generated_water_frame_bytes(a);
    WaterFrameSource b;
    b.plane3 = filled(1);
    b.list_b = {{1, 2, 3, 31}};
    const Bytes good_b = encode_generated_water_frame_bytes(b);
    // Both starting frames must pass first, or the refusals below could have some other cause.
    ASSERT_TRUE(decode_generated_water_frame(compress_blob(good_a)));
    ASSERT_TRUE(decode_generated_water_frame(compress_blob(good_b)));

    // The frame is taken by value, so each edit changes one byte of its own copy and leaves the
    // good frame as it was.
    auto edit = [](Bytes f, std::size_t at, std::uint8_t v) {
        f[at] = v;
        return f;
    };
    const std::size_t a_count = 2 + 1024 + 1024;
    const std::size_t b_count = 2 + 1024 + 1024;
    Bytes cut = good_a;
    cut.pop_back();
    Bytes b_without_list = good_b;
    // Cuts the frame right after plane 3, so both the count byte and the entry of list B are gone.
    b_without_list.resize(b_count);
    const Bytes refused[] = {
        edit(good_a, 0, 2),                   // version
        edit(good_a, 1, 0x14),                // plane 4 without plane 3
        edit(good_a, 1, 0x20),                // presence over 0x1F
        cut,                                  // ends inside list A
        Bytes(good_a.begin(), good_a.begin() + 500),
        edit(good_a, a_count, 0),             // list A count 0
        edit(good_a, a_count, 5),             // list A count 5
        edit(good_b, b_count, 0),             // list B count 0
        edit(good_b, good_b.size() - 1, 32),  // d between 32 and 254
        edit(good_b, good_b.size() - 1, 254),
        b_without_list,
        [&] { Bytes f = good_a; f.push_back(0); return f; }(),
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_FALSE(decode_generated_water_frame(compress_blob(refused[i]))) << i;
    }
    // The last byte of the frame is the entry's d: 31 and 255 pass, while 32 and 254 are refused
    // above.
    EXPECT_TRUE(decode_generated_water_frame(compress_blob(edit(good_b, good_b.size() - 1, 255))));
    EXPECT_FALSE(decode_generated_water_frame(compress_blob(Bytes(WATER_FRAME_MAX_BYTES + 1, 0))));
}

}  // namespace
}  // namespace voxel_core::water_frame_test
