/*
 * Checks the column codec against bytes written by hand, and column_drain against stores in both
 * of their forms. A payload holds an entry count, the entries as runs of values going up a column,
 * and 1024 slots naming the entry of each column; the payload helper builds one without the
 * encoder, so encoder and parser are held to an independent layout. expect_agrees compares whole
 * decoding and single-cell lookup with the source cells. The drain test mixes a compact store, a
 * missing layer and a dense store with a held cell.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/bytes.hpp"
#include "voxel_core/fluid_cells.hpp"
#include "voxel_core/mode2.hpp"

namespace voxel_core::mode2_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Cells = std::vector<std::uint16_t>;

// Stands for len values start, start + step, and so on: {32, 0, 1} is a column counting from 0 to
// 31. It takes five bytes in the payload.
struct Run {
    std::uint8_t len;
    std::uint16_t start;
    std::int16_t step;
};

// A payload written by hand: entries of runs, then 1024 slots.
Bytes payload(const std::vector<std::vector<Run>>& entries, const std::vector<std::uint16_t>& slots, int width) {
    base::ByteWriter w;
    w.u16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        w.u8(static_cast<std::uint8_t>(e.size()));
        for (const Run& r : e) {
            w.u8(r.len);
            w.u16(r.start);
            w.i16(r.step);
        }
    }
    for (auto s : slots) {
        if (width == 1) w.u8(static_cast<std::uint8_t>(s)); else w.u16(s);
    }
    return w.take();
}

// An ASSERT in a helper leaves only the helper, so the calling test goes on after a mismatch.
void expect_agrees(const Mode2Payload& p, const Cells& cells) {
    const Cells decoded = mode2_decode(p);
    ASSERT_EQ(decoded, cells);
    for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
        ASSERT_EQ(mode2_block_at(p, i), cells[i]) << i;
    }
}

TEST(Mode2Test, UniformIs1032Bytes) {
    const Cells cells(CHUNK_CELLS, 77);
    auto p = mode2_encode(cells);
    ASSERT_TRUE(p);
    // 2 bytes of entry count, 1 of run count, 5 for the run and 1024 one-byte slots.
    EXPECT_EQ(p->bytes().size(), 1032u);
    Bytes want = payload({{{32, 77, 0}}}, std::vector<std::uint16_t>(1024, 0), 1);
    EXPECT_EQ(Bytes(p->bytes().begin(), p->bytes().end()), want);
    EXPECT_TRUE(p->is_uniform());
    EXPECT_EQ(p->uniform_value(), 77);
    auto parsed = mode2_parse(want);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, *p);
}

TEST(Mode2Test, RunsAndWideIndex) {
    Cells cells(CHUNK_CELLS, 0);
    for (std::uint32_t y = 0; y < 32; ++y) cells[5 + y * 1024] = static_cast<std::uint16_t>(y);
    // Column 6: jumps of more than 32767 need single runs.
    cells[6 + 3 * 1024] = 40000;
    auto p = mode2_encode(cells);
    ASSERT_TRUE(p);
    // The all-zero column, column 5 and column 6, in the order they first appear, which is why
    // offsets 1 and 2 below pick the two special columns.
    ASSERT_EQ(p->entry_count(), 3u);
    const auto b = p->bytes();
    const std::size_t e1 = p->entry_offsets()[1];
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(e1), b.begin() + static_cast<long>(e1) + 6),
              (Bytes{1, 32, 0, 0, 1, 0}));
    const std::size_t e2 = p->entry_offsets()[2];
    // 0,0,0 | 40000 | 0 x 28: (3,0,0) (1,40000,0) (28,0,0)
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(e2), b.begin() + static_cast<long>(e2) + 16),
              (Bytes{3, 3, 0, 0, 0, 0, 1, 0x40, 0x9C, 0, 0, 28, 0, 0, 0, 0}));
    EXPECT_FALSE(p->is_uniform());
    expect_agrees(*p, cells);

    Cells many(CHUNK_CELLS, 0);
    for (std::uint32_t c = 0; c < 257; ++c) many[c] = static_cast<std::uint16_t>(c + 1);
    auto wide = mode2_encode(many);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->entry_count(), 258u);
    auto check = mode2_parse(wide->bytes());
    ASSERT_TRUE(check);
    expect_agrees(*check, many);
    // 257 distinct columns exactly: slots go to two bytes.
    Cells exact(CHUNK_CELLS, 0);
    for (std::uint32_t c = 0; c < 1024; ++c) exact[c] = static_cast<std::uint16_t>(c % 257);
    auto e = mode2_encode(exact);
    ASSERT_TRUE(e);
    // In the size below, 2 is the entry count, 6 a single-run entry, 11 an entry of two runs (1 +
    // 2 * 5), and 2048 the two-byte slots.
    EXPECT_EQ(e->entry_count(), 257u);
    // The all-zero column is one run; the others are (2, v, -v) then (30, 0, 0).
    EXPECT_EQ(e->bytes().size(), 2u + 6u + 256u * 11u + 2048u);
}

TEST(Mode2Test, RandomArraysRoundTrip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        Cells cells(CHUNK_CELLS, 0);
        // Layered columns with a few distinct kinds and noise.
        for (std::uint32_t c = 0; c < 1024; ++c) {
            const std::uint32_t level = rng() % (4 + round);
            for (std::uint32_t y = 0; y < level; ++y) cells[c + y * 1024] = static_cast<std::uint16_t>(1000 + round);
        }
        for (int i = 0; i < round * 30; ++i) cells[rng() % CHUNK_CELLS] = static_cast<std::uint16_t>(rng());
        auto p = mode2_encode(cells);
        ASSERT_TRUE(p) << round;
        auto parsed = mode2_parse(p->bytes());
        ASSERT_TRUE(parsed);
        expect_agrees(*parsed, cells);
    }
    Cells noise(CHUNK_CELLS);
    for (auto& v : noise) v = static_cast<std::uint16_t>(rng());
    // Random columns hardly ever repeat, and a run rarely covers more than two random values, so a
    // column needs about 16 runs or 81 bytes; 1024 of them pass the 65535 bytes a payload may
    // have.
    EXPECT_FALSE(mode2_encode(noise));
}

TEST(Mode2Test, ValidationRejects) {
    const std::vector<std::uint16_t> zeros(1024, 0);
    std::vector<std::uint16_t> slot_n = zeros;
    slot_n[1023] = 1;
    Bytes extra = payload({{{32, 0, 0}}}, zeros, 1);
    extra.push_back(0);
    Bytes missing = payload({{{32, 0, 0}}}, zeros, 1);
    missing.pop_back();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Of the raw cases, {1, 0, 5, 32, 0} announces five runs and ends inside the first, and 0x01,
    // 0x04 reads as 1025, one more than there are columns.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {1}},
        {"no entries", payload({}, zeros, 1)},
        {"last value -1", payload({{{2, 0, -1}, {30, 0, 0}}}, zeros, 1)},
        {"last value 65536", payload({{{2, 65535, 1}, {30, 0, 0}}}, zeros, 1)},
        {"sum 31", payload({{{31, 0, 0}}}, zeros, 1)},
        {"sum 33", payload({{{32, 0, 0}, {1, 0, 0}}}, zeros, 1)},
        {"run length 0", payload({{{0, 0, 0}, {32, 0, 0}}}, zeros, 1)},
        {"no runs", payload({{}}, zeros, 1)},
        {"slot equals N", payload({{{32, 0, 0}}}, slot_n, 1)},
        {"extra byte", extra},
        {"missing byte", missing},
        {"two-byte slots for one entry", payload({{{32, 0, 0}}}, zeros, 2)},
        {"runs past end", Bytes{1, 0, 5, 32, 0}},
        {"N 1025", Bytes{0x01, 0x04}},
        {"over 65535", Bytes(65536, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mode2_parse(c.bytes).error(), (CodecError{CodecErrorKind::ExtData})) << c.name;
    }
    // The nearest valid neighbours of the range cases: 1 then 0 touches the lower bound, and 65535
    // held flat touches the upper.
    EXPECT_TRUE(mode2_parse(payload({{{2, 1, -1}, {30, 65535, 0}}}, zeros, 1)));
}

TEST(Mode2Test, BlockAtLastCell) {
    Cells cells(CHUNK_CELLS, 0);
    cells[32767] = 5;
    auto p = mode2_encode(cells);
    ASSERT_TRUE(p);
    EXPECT_EQ(mode2_block_at(*p, 32767), 5);
    EXPECT_EQ(mode2_block_at(*p, 31 * 1024 + 1022), 0);
}

TEST(Mode2Test, ColumnDrain) {
    Cells calm(CHUNK_CELLS, 0);
    for (std::uint32_t y = 0; y < 10; ++y) calm[cell_index(31, y, 0)] = 3;
    fluid::FluidCells low;  // layer -2
    low.compact = std::make_shared<Mode2Payload>(*mode2_encode(calm));
    fluid::FluidCells mid;  // layer 0, dense, one cell held
    mid.dense.assign(CHUNK_CELLS, 0);
    mid.dense[cell_index(31, 0, 0)] = 100;
    mid.dense[cell_index(31, 1, 0)] = 200;
    mid.hold.assign(1024, 0);
    mid.hold[0 + 1 * 32] = 1u << 31;  // (31, 1, 0)
    mid.status = {4, 5};
    // The array starts at layer -2, so the null entry is layer -1 and must be passed over.
    std::array<fluid::FluidCells*, COLUMN_LAYERS> stores{&low, nullptr, &mid};

    // The lower chunk is listed beforehand to show that draining it does not add it twice.
    std::vector<ChunkPos> touched{ChunkPos{-1, -2, 0}};
    // Block column x = -1 is local x 31 of chunk x -1.
    const std::uint32_t sum = column_drain(stores, -1, 0, -100, 1000, touched);
    EXPECT_EQ(sum, 10u * 3u + 100u);
    EXPECT_EQ(touched, (std::vector<ChunkPos>{{-1, -2, 0}, {-1, 0, 0}}));
    EXPECT_FALSE(low.is_compact());
    EXPECT_EQ(low.dense[cell_index(31, 0, 0)], 0);
    // Rows are indexed by height with z as the bit: the ten drained cells mark words 0 to 9 at bit
    // 0, although their x is 31.
    EXPECT_EQ(low.changed_rows[0], 1u);
    EXPECT_EQ(low.changed_rows[9], 1u);
    EXPECT_EQ(low.changed_rows[10], 0u);
    EXPECT_EQ(low.touched_faces, fluid::FACE_BIT_X_MAX | fluid::FACE_BIT_Z_MIN | fluid::FACE_BIT_Y_MIN);
    EXPECT_EQ(mid.dense[cell_index(31, 1, 0)], 200);  // held
    EXPECT_EQ(mid.status, (std::array<std::uint32_t, 2>{0, 0}));

    // Heights -33..-32: layer of -33 is -2 (floor), so a range in an untouched compact store stays compact.
    Cells other(CHUNK_CELLS, 0);
    other[cell_index(5, 31, 5)] = 9;
    fluid::FluidCells compact;
    compact.compact = std::make_shared<Mode2Payload>(*mode2_encode(other));
    std::array<fluid::FluidCells*, COLUMN_LAYERS> one{&compact};
    std::vector<ChunkPos> t2;
    // The upper height is exclusive: local y 31 of layer -2 is height -64 + 31 = -33, so this
    // range ends just below the 9 and the next one takes it.
    EXPECT_EQ(column_drain(one, 5, 5, -64, -33, t2), 0u);
    EXPECT_TRUE(compact.is_compact());
    EXPECT_TRUE(t2.empty());
    EXPECT_EQ(column_drain(one, 5, 5, -33, -32, t2), 9u);
    EXPECT_EQ(t2, (std::vector<ChunkPos>{{0, -2, 0}}));
    EXPECT_EQ(compact.touched_faces, fluid::FACE_BIT_Y_MAX);
}

}  // namespace
}  // namespace voxel_core::mode2_test
