// Level and current frames as the client decodes them: a refused frame leaves the buffer as it
// was; a delta changes only what it names.
#include <gtest/gtest.h>

#include <algorithm>

#include "voxel_core/codec.hpp"
#include "voxel_core/fluid_wire.hpp"

namespace voxel_core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Levels = std::array<std::uint8_t, 32768>;
using Currents = std::array<std::uint8_t, 1024>;

// Overwrites the size stated in the first four bytes, lowest byte first, and leaves the compressed
// block alone, so the stated and the real size can disagree. 20481 becomes 01 50 00 00. The blob
// must have at least four bytes.
Bytes with_stated(std::uint32_t stated, Bytes blob) {
    for (int i = 0; i < 4; ++i) blob[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stated >> (8 * i));
    return blob;
}

// A delta of rows given as (row, mask, record bytes).
struct Row {
    std::uint32_t row;
    // Bit x of the mask names cell x of the row, and the row index is y * 32 + z.
    std::uint32_t mask;
    Bytes record;
};
Bytes delta_levels(const std::vector<Row>& rows, Bytes trailer = {}) {
    Bytes b(FRAME_MAP_BYTES, 0);
    // The map has one bit for each of the 1024 rows. The records that follow carry no row number,
    // so the map alone tells which row a record belongs to.
    for (const Row& r : rows) b[r.row / 8] |= static_cast<std::uint8_t>(1u << (r.row % 8));
    for (const Row& r : rows) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(r.mask >> (8 * i)));
        b.insert(b.end(), r.record.begin(), r.record.end());
    }
    b.insert(b.end(), trailer.begin(), trailer.end());
    return compress_blob(b);
}

TEST(FluidLevelFrames, FullFrames) {
    Levels levels;
    levels.fill(7);
    EXPECT_EQ(fluid_levels_unpack(compress_blob(Bytes(20480, 0)), true, levels), std::nullopt);
    EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](std::uint8_t v) { return v == 0; }));

    // A full frame is 32768 cells at four bits each, 16384 bytes, followed by bit 4 of each cell
    // in another 4096 bytes. The low half of a byte is the even cell, and 16 is the highest level
    // allowed.
    Bytes full(20480, 0);
    full[0] = 0x21;        // cell 0: 1, cell 1: 2
    full[16384] = 0x02;    // cell 1 gets bit 4: 18 > 16
    levels.fill(5);
    EXPECT_EQ(fluid_levels_unpack(compress_blob(full), true, levels), FluidWireError{FluidWireErrorKind::Length});
    // Cell 0 held an acceptable level of 1, yet it still reads 5: the whole frame is checked
    // before anything is written.
    EXPECT_EQ(levels[0], 5);
    full[0] = 0x01;
    full[16384] = 0x01;    // cell 0: 17
    EXPECT_EQ(fluid_levels_unpack(compress_blob(full), true, levels), FluidWireError{FluidWireErrorKind::Length});
    full[0] = 0x0F;
    full[16384] = 0x00;
    full[1] = 0x00;
    full[16384 + 1] = 0x01;  // cell 8: 16, a trace
    EXPECT_EQ(fluid_levels_unpack(compress_blob(full), true, levels), std::nullopt);
    EXPECT_EQ(levels[0], 15);
    EXPECT_EQ(levels[8], 16);
    EXPECT_EQ(levels[1], 0);
}

TEST(FluidLevelFrames, RefusedFramesLeaveTheBuffer) {
    struct Case {
        const char* what;
        Bytes payload;
        bool full;
        FluidWireError want;
    };
    Bytes broken = compress_blob(Bytes(20480, 1));
    // Cutting the block's tail leaves the stated size intact, so the size check passes and the
    // decompression is what fails.
    broken.resize(broken.size() - 2);
    // The size limits are exact: 20480 for a full frame, and for a delta 128 + 1024 * (4 + 16 + 4)
    // = 24704, which is a map plus a mask, halves and top bits for each row. A record's length
    // follows from its mask: one cell needs one byte of halves and one of top bits, and the unused
    // bits must be zero. An empty mask has no record, so a byte after it is left over.
    const Case cases[] = {
        {"3 bytes", {0, 0, 0}, true, {FluidWireErrorKind::Length}},
        {"full stating 20481", with_stated(20481, compress_blob(Bytes(10, 0))), true, {FluidWireErrorKind::TooLarge, 20481}},
        {"delta stating 24705", with_stated(24705, compress_blob(Bytes(10, 0))), false, {FluidWireErrorKind::TooLarge, 24705}},
        {"broken block", broken, true, {FluidWireErrorKind::Lz4}},
        {"full of 20479", compress_blob(Bytes(20479, 0)), true, {FluidWireErrorKind::Length}},
        {"delta without a map", compress_blob(Bytes(127, 0)), false, {FluidWireErrorKind::Length}},
        {"high half set for an odd count", delta_levels({{0, 1, {0x1F, 0x00}}}), false, {FluidWireErrorKind::Length}},
        {"unused bit 4 set", delta_levels({{0, 1, {0x0F, 0x02}}}), false, {FluidWireErrorKind::Length}},
        {"byte after the last record", delta_levels({{0, 0, {}}}, {0}), false, {FluidWireErrorKind::Length}},
        {"record cut short", delta_levels({{0, 3, {0x11}}}), false, {FluidWireErrorKind::Length}},
    };
    for (const Case& c : cases) {
        Levels levels;
        // The marker 9 shows up even a partial write before the refusal.
        levels.fill(9);
        EXPECT_EQ(fluid_levels_unpack(c.payload, c.full, levels), c.want) << c.what;
        EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](std::uint8_t v) { return v == 9; })) << c.what;
    }
    EXPECT_EQ(fluid_wire_error_debug({FluidWireErrorKind::TooLarge, 20481}), "TooLarge(20481)");
}

TEST(FluidLevelFrames, DeltasChangeOnlyNamedCells) {
    Levels levels;
    levels.fill(3);
    // An empty map is a valid delta, and so is a named row whose mask is empty; neither changes a
    // cell.
    EXPECT_EQ(fluid_levels_unpack(delta_levels({}), false, levels), std::nullopt);
    EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](std::uint8_t v) { return v == 3; }));
    EXPECT_EQ(fluid_levels_unpack(delta_levels({{0, 0, {}}}), false, levels), std::nullopt);

    EXPECT_EQ(fluid_levels_unpack(delta_levels({{0, 1, {0x0F, 0x00}}}), false, levels), std::nullopt);
    EXPECT_EQ(levels[0], 15);
    EXPECT_EQ(levels[1], 3);
    // Row 33 (y 1, z 1): cells x = 2 and x = 31, levels 16 and 4.
    EXPECT_EQ(fluid_levels_unpack(delta_levels({{33, (1u << 2) | (1u << 31), {0x40, 0x01}}}), false, levels),
              std::nullopt);
    // The record packs the selected cells in order of x. Cell 2 has low half 0 and top bit 1,
    // which is 16; cell 31 has high half 4 and top bit 0, which is 4.
    EXPECT_EQ(levels[33 * 32 + 2], 16);
    EXPECT_EQ(levels[33 * 32 + 31], 4);
    EXPECT_EQ(levels[33 * 32 + 3], 3);
}

TEST(FluidCurrentFrames, FullAndDelta) {
    Currents currents;
    currents.fill(1);
    Bytes full(1024, 0x35);
    EXPECT_EQ(fluid_current_decode(compress_blob(full), true, currents), std::nullopt);
    EXPECT_EQ(currents[1023], 0x35);

    // A full frame stating 1024 whose block gives 1000 bytes.
    EXPECT_EQ(fluid_current_decode(with_stated(1024, compress_blob(Bytes(1000, 0))), true, currents),
              FluidWireError{FluidWireErrorKind::Length});
    // A size over the limit is reported as TooLarge with the stated number, while a block that
    // yields too few bytes is a Length error.
    EXPECT_EQ(fluid_current_decode(compress_blob(Bytes(1025, 0)), true, currents),
              (FluidWireError{FluidWireErrorKind::TooLarge, 1025}));

    // A current delta is the same kind of map, one bit per column, followed by one byte for each
    // named column in ascending order.
    Bytes delta(FRAME_MAP_BYTES, 0);
    delta[0] = 0x01;       // column 0
    delta[4] = 0x02;       // column 33 (word 1, bit 1)
    delta.push_back(0xA1);
    delta.push_back(0xB2);
    EXPECT_EQ(fluid_current_decode(compress_blob(delta), false, currents), std::nullopt);
    EXPECT_EQ(currents[0], 0xA1);
    EXPECT_EQ(currents[33], 0xB2);
    // Column 1 was not named and keeps its value from the full frame, so deltas build on the
    // buffer's earlier content.
    EXPECT_EQ(currents[1], 0x35);

    // This names column 64 with no byte for it. The first two columns have their bytes, but they
    // must not be written either.
    delta[8] = 0x01;  // a third column for two bytes
    currents.fill(4);
    EXPECT_EQ(fluid_current_decode(compress_blob(delta), false, currents), FluidWireError{FluidWireErrorKind::Length});
    EXPECT_TRUE(std::all_of(currents.begin(), currents.end(), [](std::uint8_t v) { return v == 4; }));
}

}  // namespace
}  // namespace voxel_core
