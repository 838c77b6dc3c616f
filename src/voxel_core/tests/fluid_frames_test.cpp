// Level and current frames: layouts, round trips, and receivers that reject a frame whole.
#include <gtest/gtest.h>

#include <lz4.h>

#include <random>

#include "voxel_core/fluid/frames.hpp"

namespace voxel_core_fluid_frames_test {

namespace {

namespace vf = voxel_core::fluid;

// Checks packed level and current frames byte by byte, and that a receiver takes a frame whole or
// leaves its grid untouched. A frame is a little-endian payload size of four bytes and then an LZ4
// block. One helper unpacks frames, so the tests need not know how LZ4 compressed them; another
// wraps hand-made payloads, so that broken contents still arrive in a valid block. Delta payloads
// start with a bitmap of 128 bytes, a bit per row of 32 cells for levels and per column for
// currents, followed by data for the marked entries; full payloads carry the whole grid.
std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t>& frame) {
    // Bytes promote to signed int, so the top one is made unsigned first: shifted by 24, a value
    // of 0x80 or more would reach the sign bit.
    const std::uint32_t n = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<std::uint32_t>(frame[3]) << 24);
    std::vector<std::uint8_t> out(n);
    // LZ4 returns the bytes written, or a negative number for a malformed block, so comparing with
    // n also catches a block that ends early.
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(frame.data() + 4), reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(frame.size() - 4), static_cast<int>(n));
    EXPECT_EQ(got, static_cast<int>(n));
    return out;
}

// Level payloads go through the current codec too, since both kinds of frame share the same outer
// form.
std::vector<std::uint8_t> frame_of(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    vf::current_codec_compress(payload, out);
    return out;
}

// With every row marked dirty, only the comparison of the two grids decides what gets packed.
vf::RowBitmap all_rows() {
    vf::RowBitmap b;
    b.fill(~0u);
    return b;
}

// The size is 128 bytes of row bitmap, 4 of cell mask for the one row, 1 for the level's low four
// bits and 1 for its fifth bit.
TEST(FluidLevelFrames, OneChangedCellGivesAHundredAndThirtyFourBytes) {
    vf::LevelGrid prev{};
    vf::LevelGrid next{};
    const std::uint32_t r = 77;
    // Row 77 is bit 13 of dirty word 2, and in the payload bit 5 of byte 9.
    next[r * 32 + 5] = 9;
    next[500 * 32 + 1] = 3;  // differs, but its row is not dirty
    vf::RowBitmap dirty{};
    dirty[r >> 5] |= 1u << (r & 31u);
    const auto frame = vf::fluid_levels_pack(prev, next, dirty);
    ASSERT_TRUE(frame.has_value());
    const auto p = payload_of(*frame);
    ASSERT_EQ(p.size(), 134u);
    EXPECT_EQ(p[r >> 3], 1u << (r & 7u));
    EXPECT_EQ(p[128], 1u << 5);
    EXPECT_EQ(p[132], 0x09);
    EXPECT_EQ(p[133], 0x00);
    // Dirty rows without a changed cell make no frame at all.
    EXPECT_FALSE(vf::fluid_levels_pack(prev, prev, all_rows()).has_value());

    vf::LevelGrid seen{};
    ASSERT_TRUE(vf::fluid_levels_receive(*frame, false, seen).has_value());
    EXPECT_EQ(seen[r * 32 + 5], 9);
    // The sender's unmarked change was not sent, so the receiver still has the old level there.
    EXPECT_EQ(seen[500 * 32 + 1], 0);
}

// Levels run from 0 to 16 and need five bits. The low four are packed two cells to a byte, the
// earlier cell in the low half; the fifth bits follow, eight cells to a byte. Three changed cells
// thus take 2 + 1 bytes after the mask.
TEST(FluidLevelFrames, LevelSixteenAndOddCounts) {
    vf::LevelGrid prev{};
    vf::LevelGrid next{};
    next[0] = 16;
    next[1] = 15;
    next[2] = 4;
    const auto p = payload_of(*vf::fluid_levels_pack(prev, next, all_rows()));
    ASSERT_EQ(p.size(), 128u + 4 + 2 + 1);
    EXPECT_EQ(p[132], 0xF0);  // 16 has nibble 0, 15 nibble 15
    EXPECT_EQ(p[133], 0x04);  // the high half after an odd count is 0
    EXPECT_EQ(p[134], 0x01);  // only the first cell has its fifth bit
}

// The largest delta: 128 + 1024 rows * (4 mask + 16 nibble + 4 fifth-bit bytes) = 24704 bytes.
TEST(FluidLevelFrames, EveryCellChangedFillsTheDeltaLimit) {
    vf::LevelGrid prev{};
    vf::LevelGrid next;
    next.fill(16);
    const auto frame = vf::fluid_levels_pack(prev, next, all_rows());
    EXPECT_EQ(payload_of(*frame).size(), vf::LEVEL_DELTA_LIMIT);
    vf::LevelGrid seen{};
    ASSERT_TRUE(vf::fluid_levels_receive(*frame, false, seen).has_value());
    EXPECT_EQ(seen, next);
}

TEST(FluidLevelFrames, FullFramesRoundTrip) {
    // The fixed seed gives the same grid on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    vf::LevelGrid grid;
    for (auto& v : grid) v = static_cast<std::uint8_t>(rng() % 17);
    const auto frame = vf::fluid_levels_pack_full(grid);
    // A full payload has no bitmap or masks: 32768 cells take 16384 bytes of nibbles and 4096 of
    // fifth bits, 20480 together.
    EXPECT_EQ(payload_of(frame).size(), vf::LEVEL_FULL_LIMIT);
    vf::LevelGrid seen{};
    ASSERT_TRUE(vf::fluid_levels_receive(frame, true, seen).has_value());
    EXPECT_EQ(seen, grid);
    const auto zero = payload_of(vf::fluid_levels_pack_full(vf::LevelGrid{}));
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(FluidLevelFrames, ReceiverRejectsWholeFrames) {
    vf::LevelGrid prev{};
    vf::LevelGrid next{};
    next[40] = 7;
    next[41] = 9;
    next[42] = 2;
    // The three cells are in row 1, so the one record starts at byte 128: mask up to 131, nibbles
    // at 132 and 133, fifth bits at 134. The broken copies below change these bytes.
    auto good = payload_of(*vf::fluid_levels_pack(prev, next, all_rows()));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        bool full;
        vf::FrameError error;
    };
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<std::uint8_t> nibble = good;
    nibble[128 + 4 + 1] |= 0xF0;  // padding nibble after the third cell
    std::vector<std::uint8_t> seventeen = good;
    seventeen[128 + 4] = 0x01 | (0x1 << 4);      // first two cells: 1 and 1 ...
    seventeen[128 + 4 + 2] = 0x01;               // ... with the first cell's fifth bit: 17
    std::vector<std::uint8_t> big_full = {0x01, 0x50, 0x00, 0x00, 0x00};  // n = 20481
    std::vector<std::uint8_t> short_full = frame_of(std::vector<std::uint8_t>(20479, 0));
    std::vector<std::uint8_t> bad_block = {10, 0, 0, 0, 0xFF, 0xFF};
    std::vector<std::uint8_t> full_seventeen(vf::LEVEL_FULL_LIMIT, 0);
    // Cell 201 is odd, so it has the high half of byte 100; its fifth bit is bit 1 of byte 201 / 8
    // = 25 in the second part.
    full_seventeen[100] = 0x10;            // cell 201 has nibble 1 ...
    full_seventeen[16384 + 25] = 1u << 1;  // ... and its fifth bit: 17
    // The number in an error is the payload size, or 0 when the frame is too short to hold one.
    // The delta case over the limit has no block behind its size and still gives TooLarge, so the
    // limit is checked before decompressing.
    const std::vector<Case> cases = {
        {"short", {1, 2, 3}, false, {vf::FrameErrorKind::Length, 0}},
        {"n over the full limit", big_full, true, {vf::FrameErrorKind::TooLarge, 20481}},
        {"n over the delta limit", {0x81, 0x60, 0, 0}, false, {vf::FrameErrorKind::TooLarge, 24705}},
        {"broken block", bad_block, false, {vf::FrameErrorKind::Lz4, 10}},
        {"a full payload too short", short_full, true, {vf::FrameErrorKind::Length, 20479}},
        {"a full level 17", frame_of(full_seventeen), true, {vf::FrameErrorKind::Length, 20480}},
        {"a byte after the last record", frame_of(trailing), false,
         {vf::FrameErrorKind::Length, static_cast<std::uint32_t>(trailing.size())}},
        {"a padding nibble", frame_of(nibble), false, {vf::FrameErrorKind::Length, static_cast<std::uint32_t>(good.size())}},
        {"level 17", frame_of(seventeen), false, {vf::FrameErrorKind::Length, static_cast<std::uint32_t>(good.size())}},
    };
    for (const Case& c : cases) {
        vf::LevelGrid grid{};
        // A level that is not 0 also shows up a receiver that clears the grid before it rejects
        // the frame.
        grid[5] = 3;
        const vf::LevelGrid kept = grid;
        const auto r = vf::fluid_levels_receive(c.frame, c.full, grid);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(grid, kept) << c.name;
    }
    // A record with mask 0 is valid and changes nothing.
    std::vector<std::uint8_t> empty_record(128 + 4, 0);
    // Marks row 0, whose record is then just its empty mask, with no level bytes after it.
    empty_record[0] = 1;
    vf::LevelGrid grid{};
    grid[3] = 4;
    EXPECT_TRUE(vf::fluid_levels_receive(frame_of(empty_record), false, grid).has_value());
    EXPECT_EQ(grid[3], 4);
}

// The low half of the byte grows with the flow: 1 from 32, 2 at 96, and 15 at 928, where it stays
// even for the largest int. The high half is the direction: 0 for +x, 4 for +z, 8 for -x, 12 for
// -z, with diagonals between. The smallest int is written as a difference because 2147483648 does
// not fit an int.
TEST(FluidCurrentFrames, Quantisation) {
    struct Case {
        std::int32_t x, z;
        std::uint8_t byte;
    };
    for (const Case c : {Case{31, 0, 0x00}, Case{32, 0, 0x01}, Case{0, 100, 0x42}, Case{-100, 0, 0x82},
                         Case{0, -100, 0xC2}, Case{100, -100, 0xE2}, Case{-100, -100, 0xA2}, Case{-100, 100, 0x62},
                         Case{96, 0, 0x02}, Case{928, 0, 0x0F}, Case{2147483647, 0, 0x0F},
                         Case{-2147483647 - 1, -2147483647 - 1, 0xAF}}) {
        EXPECT_EQ(vf::current_quantise(c.x, c.z), c.byte) << c.x << "," << c.z;
    }
}

TEST(FluidCurrentFrames, DeltaAndFullRoundTrip) {
    vf::CurrentGrid grid{};
    for (std::uint32_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<std::uint8_t>(i * 7);
    // The 1024 bits stand for the 32 x 32 columns here, not for rows of cells.
    vf::RowBitmap all = all_rows();
    std::vector<std::uint8_t> out;
    vf::fluid_current_encode(all, grid, out);
    EXPECT_EQ(payload_of(out).size(), vf::CURRENT_DELTA_LIMIT);
    vf::CurrentGrid seen{};
    ASSERT_TRUE(vf::fluid_current_receive(out, false, seen).has_value());
    EXPECT_EQ(seen, grid);
    // A full current frame is just the grid's bytes, compressed without a bitmap.
    vf::current_codec_compress(grid, out);
    vf::CurrentGrid full{};
    ASSERT_TRUE(vf::fluid_current_receive(out, true, full).has_value());
    EXPECT_EQ(full, grid);
    // Unlike the level packer, the encoder still writes a frame when nothing is marked: the bitmap
    // alone.
    vf::fluid_current_encode(vf::RowBitmap{}, grid, out);
    EXPECT_EQ(payload_of(out).size(), 128u);
}

// A delta must have exactly one byte per marked column: five bits need 128 + 5 = 133 bytes, so the
// byte added later makes the frame invalid.
TEST(FluidCurrentFrames, ReceiverCountsTheColumns) {
    std::vector<std::uint8_t> p(133, 0);
    p[0] = 0x1F;  // five columns
    for (std::size_t i = 0; i < 5; ++i) p[128 + i] = static_cast<std::uint8_t>(0x10 + i);
    vf::CurrentGrid grid{};
    ASSERT_TRUE(vf::fluid_current_receive(frame_of(p), false, grid).has_value());
    EXPECT_EQ(grid[4], 0x14);
    p.push_back(0x99);
    vf::CurrentGrid kept = grid;
    const auto r = vf::fluid_current_receive(frame_of(p), false, grid);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, vf::FrameErrorKind::Length);
    EXPECT_EQ(grid, kept);
    // One byte short of the 1024 columns.
    const auto full = vf::fluid_current_receive(frame_of(std::vector<std::uint8_t>(1023, 1)), true, grid);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().kind, vf::FrameErrorKind::Length);
    EXPECT_EQ(grid, kept);
    // The size reads 0x0481 = 1153, one more than the largest delta of 128 + 1024 bytes.
    const auto big = vf::fluid_current_receive(std::vector<std::uint8_t>{0x81, 0x04, 0, 0}, false, grid);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), (vf::FrameError{vf::FrameErrorKind::TooLarge, 1153}));
}

}  // namespace

}  // namespace voxel_core_fluid_frames_test
