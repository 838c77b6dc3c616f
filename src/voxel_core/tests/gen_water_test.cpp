// The client's generated-water decoder: every check in its order, the defaults it drops, the
// reach section's shortfalls, and the water tops it answers.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/gen_water.hpp"

namespace voxel_core::gen_water_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

WaterPlane filled(std::uint8_t v) {
    WaterPlane p;
    p.fill(v);
    return p;
}

// A frame body from its parts; `flags` as sent.
struct Body {
    std::uint8_t version = 1;
    std::uint8_t flags = 0;
    // By default each column is dry, so a test only has to set the columns it needs.
    WaterPlane bottom = filled(WATER_NO_BASE);
    WaterPlane top = filled(0);
    WaterPlane aux = filled(0);
    WaterPlane lake = filled(0);
    std::vector<WaterListAItem> lakes;
    WaterPlane river = filled(0);
    WaterPlane river_above = filled(1);
    std::vector<WaterListBItem> rivers;
    Bytes trailer;

    // Writes the sections in wire order, each one only if its flag is set. Counts and values go
    // out unchecked, which lets the tests build bodies the decoder must refuse.
    Bytes bytes() const {
        base::ByteWriter w;
        w.u8(version);
        w.u8(flags);
        w.bytes(bottom);
        if (flags & WATER_HAS_PLANE1) w.bytes(top);
        if (flags & WATER_HAS_PLANE2) w.bytes(aux);
        if (flags & WATER_HAS_LIST_A) {
            w.bytes(lake);
            w.u8(static_cast<std::uint8_t>(lakes.size()));
            for (const auto& l : lakes) {
                w.u32(l.a);
                w.u32(l.b);
                w.i16(l.c);
            }
        }
        if (flags & WATER_HAS_PLANE3) {
            w.bytes(river);
            // This plane sits inside the river section, so its flag without WATER_HAS_PLANE3
            // writes nothing.
            if (flags & WATER_HAS_PLANE4) w.bytes(river_above);
            w.u8(static_cast<std::uint8_t>(rivers.size()));
            for (const auto& r : rivers) {
                w.u32(r.a);
                w.u32(r.b);
                w.i16(r.c);
                // The drop travels as an unsigned byte; 255 comes back as -1.
                w.u8(r.d);
            }
        }
        w.bytes(trailer);
        return w.take();
    }
    CodecResult<ChunkGenWater> decode(std::int32_t layer = 0) const {
        return decode_chunk_payload(compress_blob(bytes()), layer);
    }
};

Body wet_column(std::uint8_t bottom) {
    Body b;
    b.bottom[5] = bottom;
    return b;
}

TEST(GenWaterDecode, RefusalsInOrder) {
    struct Case {
        const char* what;
        Bytes payload;
        std::int32_t layer;
        CodecError want;
    };
    Body lake_count_zero;
    lake_count_zero.flags = WATER_HAS_LIST_A;
    Body lake_count_five = lake_count_zero;
    lake_count_five.lakes.assign(5, {1, 2, 3});
    Body lake_slot_too_high = wet_column(3);
    lake_slot_too_high.flags = WATER_HAS_LIST_A;
    lake_slot_too_high.lakes.assign(2, {1, 2, 70});
    // Slots count from 1, and 0 means no lake. With two lakes, slot 3 points past the end of the
    // list.
    lake_slot_too_high.lake[5] = 3;
    Body extra = wet_column(3);
    extra.trailer = {0};
    Body river_dry = Body{};
    river_dry.flags = WATER_HAS_PLANE3;
    // Column 7 keeps the default dry bottom, and a river slot is only accepted in a column that
    // has water.
    river_dry.river[7] = 1;
    river_dry.rivers = {{1, 1, 1, 0}};
    Body drop_32 = wet_column(3);
    drop_32.flags = WATER_HAS_PLANE3;
    drop_32.river[5] = 1;
    // Drops run from 0 to 31, with 255 as the one special value, so 32 is the first one refused.
    drop_32.rivers = {{1, 1, 1, 32}};
    Body rivers_none = wet_column(3);
    rivers_none.flags = WATER_HAS_PLANE3;
    Body top_32 = wet_column(3);
    top_32.flags = WATER_HAS_PLANE1;
    // A top is a cell within the layer, 0 to 31, so 32 is just out of range.
    top_32.top[5] = 32;
    // The longest body is 2 + 3 * 1024 for the planes, 1024 + 1 + 4 * 10 for the lakes and 2 *
    // 1024 + 1 + 255 * 11 for the rivers, 8993 bytes in all. One more is refused from the stated
    // size alone, with no block behind it.
    Bytes stated_8994(4, 0);
    stated_8994[0] = 8994 & 0xFF;
    stated_8994[1] = 8994 >> 8;
    Bytes broken = compress_blob(wet_column(3).bytes());
    // Cut, not resized: inlined among a batch's files, g++ takes the growing branch for an overflow.
    broken.erase(broken.end() - 3, broken.end());
    Body v2 = Body{};
    v2.version = 2;
    Body flags16;
    flags16.flags = WATER_HAS_PLANE4;
    Body flags32;
    flags32.flags = 32;

    // Where a case breaks one rule, the rest of its body is kept acceptable, so the expected error
    // comes from the rule it names. The layer matters too: 6 is refused even for a dry body, and a
    // wet column that layer 0 takes is refused in layer 2.
    const Case cases[] = {
        {"layer 6", compress_blob(Body{}.bytes()), 6, {CodecErrorKind::GenWater}},
        {"3 bytes", {1, 2, 3}, 0, {CodecErrorKind::Length}},
        {"stated 8994", stated_8994, 0, {CodecErrorKind::TooLarge, 8994}},
        {"broken block", broken, 0, {CodecErrorKind::Lz4}},
        {"version 2", compress_blob(v2.bytes()), 0, {CodecErrorKind::Format, 2}},
        {"bit 4 alone", compress_blob(flags16.bytes()), 0, {CodecErrorKind::GenWater}},
        {"flags 32", compress_blob(flags32.bytes()), 0, {CodecErrorKind::GenWater}},
        {"lake count 0", compress_blob(lake_count_zero.bytes()), 0, {CodecErrorKind::GenWater}},
        {"lake count 5", compress_blob(lake_count_five.bytes()), 0, {CodecErrorKind::GenWater}},
        {"lake slot 3 of 2", compress_blob(lake_slot_too_high.bytes()), 0, {CodecErrorKind::GenWater}},
        {"river in a dry column", compress_blob(river_dry.bytes()), 0, {CodecErrorKind::GenWater}},
        {"drop 32", compress_blob(drop_32.bytes()), 0, {CodecErrorKind::GenWater}},
        {"river count 0", compress_blob(rivers_none.bytes()), 0, {CodecErrorKind::GenWater}},
        {"byte after the last field", compress_blob(extra.bytes()), 0, {CodecErrorKind::Length}},
        {"water column in layer 2", compress_blob(wet_column(3).bytes()), 2, {CodecErrorKind::GenWater}},
        {"top 32", compress_blob(top_32.bytes()), 0, {CodecErrorKind::GenWater}},
    };
    for (const Case& c : cases) {
        auto got = decode_chunk_payload(c.payload, c.layer);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what << ": " << codec_error_debug(got.error());
    }
    EXPECT_EQ(codec_error_debug({CodecErrorKind::TooLarge, 9000}), "TooLarge(9000)");
    EXPECT_EQ(codec_error_debug({CodecErrorKind::GenWater}), "GenWater");
}

TEST(GenWaterDecode, DefaultsAreNotKept) {
    auto dry = Body{}.decode();
    ASSERT_TRUE(dry);
    EXPECT_TRUE(dry->lakes.empty() && dry->rivers.empty());
    // Planes that hold nothing but defaults are left unset, so a dry chunk carries no optional
    // plane.
    EXPECT_FALSE(dry->top || dry->aux || dry->lake || dry->river || dry->river_above);

    // The sea-level top of a wet column: 31 in layer 0, 30 in layer 1.
    for (auto [layer, top] : {std::pair{0, 31}, std::pair{1, 30}}) {
        auto w = wet_column(4).decode(layer);
        ASSERT_TRUE(w);
        EXPECT_EQ(water_level_at(*w, layer, 5), top);
        EXPECT_EQ(water_level_at(*w, layer, 6), 0);  // dry: below the bottom of 32
    }
    Body explicit_default = wet_column(4);
    explicit_default.flags = WATER_HAS_PLANE1;
    // Top 31 is what a wet column in layer 0 has anyway, so a plane that merely spells it out is
    // dropped.
    explicit_default.top[5] = 31;
    EXPECT_FALSE(explicit_default.decode()->top);

    Body lake_zero = wet_column(4);
    lake_zero.flags = WATER_HAS_LIST_A;
    lake_zero.lakes = {{7, 8, 50}};
    auto lz = lake_zero.decode();
    ASSERT_TRUE(lz);
    // The lake list survives although no column uses it; only its all-zero plane is dropped.
    EXPECT_EQ(lz->lakes, (std::vector<GenLake>{{7, 8, 50}}));
    EXPECT_FALSE(lz->lake);

    Body rivers_unused = wet_column(4);
    rivers_unused.flags = WATER_HAS_PLANE3;
    rivers_unused.rivers = {{1, 2, 3, 0}};
    auto ru = rivers_unused.decode();
    ASSERT_TRUE(ru);
    // Unlike lakes, reaches that no column refers to are dropped along with their plane.
    EXPECT_TRUE(ru->rivers.empty());
    EXPECT_FALSE(ru->river);
}

TEST(GenWaterDecode, LakesRiversAndReachLevels) {
    Body b = wet_column(2);
    b.bottom[6] = 2;
    b.bottom[9] = 1;
    b.flags = WATER_HAS_LIST_A | WATER_HAS_PLANE3 | WATER_HAS_PLANE4;
    b.lake[9] = 1;
    b.lakes = {{3, 4, 20}};
    b.river[5] = 1;
    // River slots also count from 1: column 5 uses the first reach and column 6 the second.
    b.river[6] = 2;
    b.river_above[5] = 3;
    b.river_above[9] = 9;  // not a river column: formed as 0
    b.rivers = {{1, 1, 1, 255}, {1, 1, 2, 31}};
    auto w = b.decode(0);
    ASSERT_TRUE(w) << codec_error_debug(w.error());
    ASSERT_EQ(w->rivers.size(), 2u);
    EXPECT_EQ(w->rivers[0].drop, -1);
    EXPECT_EQ(w->rivers[1].drop, 31);
    ASSERT_TRUE(w->river_above);
    EXPECT_EQ((*w->river_above)[9], 0);
    // The lake's level of 20 replaces the default top of 31 in column 9.
    EXPECT_EQ(water_level_at(*w, 0, 9), 20);                 // the lake's level
    // A river column's level is top + above - 1 - drop, held to 31 at most. The first reach has
    // drop -1, so the sum of 34 is cut to 31.
    EXPECT_EQ(water_level_at(*w, 0, 5), 31);                 // min(31 + 3 - 1 + 1, 31)
    EXPECT_EQ(water_level_at(*w, 0, 6), 31 + 1 - 1 - 31);    // lowered by its drop

    // A reach level that lowers the surface answers true; the same level again answers false.
    EXPECT_TRUE(set_reach_level(*w, 1, 1, 1, 10));
    EXPECT_EQ(water_level_at(*w, 0, 5), 31 + 3 - 1 - 10);
    EXPECT_FALSE(set_reach_level(*w, 1, 1, 1, 10));
    EXPECT_FALSE(set_reach_level(*w, 9, 9, 9, 3));  // no such reach
}

TEST(GenWaterReachSection, ShortfallsCarryWhatWasNeeded) {
    // Every column has a bottom here, so no case can fail over a river slot in a dry column.
    const WaterPlane floor = filled(0);
    struct Case {
        std::uint8_t flags;
        Bytes rest;
        CodecError want;
    };
    Bytes slot_only(1024, 0);
    Bytes three_short = slot_only;
    three_short.push_back(3);
    three_short.resize(three_short.size() + 32, 0);
    // The number in the error is the size of the read that failed, not the total or the missing
    // part. The reads go slot plane, optional second plane, count byte, then 11 bytes per reach: a
    // count of 3 asks for 33 when only 32 are there. With just 100 bytes the first plane already
    // fails, asking for 1024.
    const Case cases[] = {
        {WATER_HAS_PLANE3 | WATER_HAS_PLANE4, slot_only, {CodecErrorKind::Length, 1024}},
        {WATER_HAS_PLANE3, slot_only, {CodecErrorKind::Length, 1}},
        {WATER_HAS_PLANE3, three_short, {CodecErrorKind::Length, 33}},
        {WATER_HAS_PLANE3, Bytes(100, 0), {CodecErrorKind::Length, 1024}},
    };
    for (const Case& c : cases) {
        base::ByteReader in(c.rest);
        auto got = read_reach_section(in, c.flags, floor);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
    }
    base::ByteReader none(Bytes{});
    // Without WATER_HAS_PLANE3 the section reads nothing, so an empty input succeeds and the
    // second plane takes its default of 1 everywhere.
    auto empty = read_reach_section(none, WATER_HAS_LIST_A, floor);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->extra, filled(1));
    EXPECT_TRUE(empty->entries.empty());

    WaterPlane slot = filled(0);
    WaterPlane dry = filled(0);
    dry[3] = WATER_NO_BASE;
    // Slot 2 is valid with two reaches and not with one, which fixes the count itself as the
    // highest slot.
    slot[1] = 2;
    EXPECT_TRUE(reach_slots_valid(slot, dry, 2));
    EXPECT_FALSE(reach_slots_valid(slot, dry, 1));
    // The slot number is in range here; it is refused because column 3 has no bottom.
    slot[3] = 1;
    EXPECT_FALSE(reach_slots_valid(slot, dry, 2));
    // 32 is the highest bottom allowed and 31 the highest top in layer 0; the next two lines go
    // one over each limit in turn.
    EXPECT_TRUE(columns_valid(filled(32), filled(31), filled(0), 0));
    EXPECT_FALSE(columns_valid(filled(33), filled(31), filled(0), 0));
    EXPECT_FALSE(columns_valid(filled(32), filled(32), filled(0), 0));
}

}  // namespace
}  // namespace voxel_core::gen_water_test
