/*
 * Pins the wire form of debris and creature poses bit by bit, then the rules a receiver applies to
 * what it has read. The pose tests pack a value, compare the encoded bytes or bit fields with
 * fixed ones, and unpack again to bound the rounding error. Later tests cover the tick-ordered
 * pose history, the in-place and skipping readers, and the acceptance rules for debris shapes and
 * creature kinds. A changed scale, offset or field order shows up here as different bytes.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "game/protocol/components.hpp"
#include "wire_helpers.hpp"

namespace game_components_test {

namespace {

using namespace game::protocol;
using namespace game::protocol::debris;
using namespace game::protocol::creature;
using wire_test::hex;

TEST(DebrisPoseWire, PositionFields) {
    struct Case {
        float c;
        const char* bytes;
    };
    // Each axis is a little-endian signed 24-bit count of 1/512 block: 1.0 becomes 512, or
    // 0x000200, sent as 00 02 00. 20000 x 512 = 10240000 is over 8388607 and clamps, infinity
    // lands on the same maximum, and NaN turns into 0.
    for (const Case& c : {Case{-1.0f / 512.0f, "FF FF FF"}, Case{20000.0f, "FF FF 7F"}, Case{-20000.0f, "00 00 80"},
                          Case{std::numeric_limits<float>::quiet_NaN(), "00 00 00"},
                          Case{std::numeric_limits<float>::infinity(), "FF FF 7F"}, Case{1.0f, "00 02 00"}}) {
        const auto bytes = encode(pack_debris_pose({c.c, 0, 0}, Quat{}));
        ASSERT_EQ(bytes.size(), DEBRIS_POSE_BYTES);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), hex(c.bytes)) << c.c;
    }
    // The clamped maximum reads back just under 16384 blocks; negatives sign-extend.
    auto back = decode<DebrisPose>(encode(pack_debris_pose({20000.0f, -3.5f, 0.25f}, Quat{})));
    ASSERT_TRUE(back);
    const Vec3 p = debris_pose_position(*back);
    EXPECT_FLOAT_EQ(p.x, 8388607.0f / 512.0f);
    // -3.5 and 0.25 are whole multiples of 1/512 (-1792 and 128), so they come back exactly.
    EXPECT_EQ(p.y, -3.5f);
    EXPECT_EQ(p.z, 0.25f);
}

TEST(DebrisPoseWire, IdentityRotation) {
    const auto bytes = encode(pack_debris_pose({0, 0, 0}, Quat{0, 0, 0, 1}));
    // The rotation word follows the nine position bytes, low byte first. As 0xDFF7FDFF it holds 3
    // in the top two bits, for w left out, and 511 in each ten-bit field, the middle of 0..1022
    // and so zero.
    EXPECT_EQ(Bytes(bytes.begin() + 9, bytes.end()), hex("FF FD F7 DF"));
    // Degenerate quaternions are sent as the identity.
    for (const Quat& q : {Quat{0, 0, 0, 0}, Quat{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1},
                          Quat{std::numeric_limits<float>::infinity(), 0, 0, 0}, Quat{1e-7f, 0, 0, 0}}) {
        EXPECT_EQ(pack_rotation(q), 0xDFF7FDFFu);
    }
    EXPECT_EQ(pack_rotation(Quat{0, 0, 0, -1}), 0xDFF7FDFFu);
}

TEST(DebrisPoseWire, RotationsRoundTripClosely) {
    std::uint64_t s = 12345;
    auto next = [&] {
        // The fixed seed repeats the same inputs on each run; bits 40 to 55 give 0..65535, mapped
        // to -1 up to just under 1.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((s >> 40) & 0xFFFF) / 32768.0f - 1.0f;
    };
    for (int i = 0; i < 2000; ++i) {
        const float scale = i % 3 == 0 ? 3.0f : 1.0f;  // some unnormalised input
        Quat q{next() * scale, next() * scale, next() * scale, next() * scale};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (n < 0.01f) continue;
        const Quat u{q.x / n, q.y / n, q.z / n, q.w / n};
        const Quat r = unpack_rotation(pack_rotation(q));
        // The sign is dropped because q and -q are the same rotation, and unpacking may return
        // either one.
        const float dot = std::fabs(u.x * r.x + u.y * r.y + u.z * r.z + u.w * r.w);
        EXPECT_GT(dot, 0.99999f) << i;
        EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1.0f, 1e-5f);
        // One rotation, one word: q and -q agree, and a pose sent back unchanged keeps its word.
        const std::uint32_t word = pack_rotation(q);
        EXPECT_EQ(pack_rotation(Quat{-q.x, -q.y, -q.z, -q.w}), word) << i;
        EXPECT_EQ(pack_rotation(r), word) << i;
    }
}

TEST(DebrisPoseWire, ReaderNormalisesOverlongFields) {
    // Left-out w, all three fields at their maximum: 3 x 0.5 squares sum above 1.
    const std::uint32_t rot = 3u << 30 | 1022u << 20 | 1022u << 10 | 1022u;
    // 1 - 1.5 leaves nothing for w, so it must come back as exactly 0 and not as the root of a
    // negative number. The other three shrink from about 0.707 to about 0.577 each to restore unit
    // length.
    const Quat q = unpack_rotation(rot);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    EXPECT_EQ(q.w, 0.0f);
}

TEST(CreaturePoseWire, SpecVectorAndRanges) {
    // From the low bit up, the word holds x and z in 20 bits each, y in 14, the heading in 8 and
    // two flags. Coordinates count 1/32 block from an offset: x = 0 gives (0 + 16384) x 32 =
    // 0x80000, and y = 64 gives (64 + 64) x 32 = 0x1000.
    EXPECT_EQ(encode(pack_creature_pose(0, 64, 0, 0, false)), hex("00 00 08 00 80 00 10 00"));
    // x is exactly the lowest value, y = -70 is under -64 and clamps to 0, and z = 16400 would be
    // 1049088 and clamps to 1048575. The heading rounds up to step 256 and must wrap to 0, since
    // an unwrapped 256 would carry into the grounded bit.
    const auto low = pack_creature_pose(-16384.0f, -70.0f, 16400.0f, 2.0f * std::numbers::pi_v<float> - 0.001f, true);
    EXPECT_EQ(low.bits & 0xFFFFF, 0u);
    EXPECT_EQ((low.bits >> 20) & 0xFFFFF, 1048575u);
    EXPECT_EQ((low.bits >> 40) & 0x3FFF, 0u);
    EXPECT_EQ((low.bits >> 54) & 0xFF, 0u);
    EXPECT_EQ(low.bits >> 62, 1u);
    EXPECT_EQ(pack_creature_pose(0, 0, 0, std::numeric_limits<float>::quiet_NaN(), false).bits >> 54, 0u);

    const auto back = unpack_creature_pose(pack_creature_pose(10.5f, 70.25f, -3.0f, -1.0f, true));
    EXPECT_EQ(back.x, 10.5f);
    EXPECT_EQ(back.y, 70.25f);
    EXPECT_EQ(back.z, -3.0f);
    // A heading step is 2 pi / 256, so rounding to the nearest step may be off by half of that.
    EXPECT_NEAR(back.heading, -1.0f, 2.0f * std::numbers::pi_v<float> / 512.0f);
    EXPECT_TRUE(back.grounded);
    EXPECT_FALSE(back.swimming);
    // Bit 63 carries swimming beside the grounded bit.
    const auto wet = pack_creature_pose(0, 64, 0, 0, false, true);
    EXPECT_EQ(wet.bits >> 62, 2u);
    EXPECT_TRUE(unpack_creature_pose(wet).swimming);
    EXPECT_FALSE(unpack_creature_pose(wet).grounded);
    // h = 128 is half a turn back: -pi.
    EXPECT_FLOAT_EQ(unpack_creature_pose(CreaturePose{128ull << 54}).heading, -std::numbers::pi_v<float>);
}

TEST(PoseHistoryRecord, ReplaceAppendDropAndIgnoreOld) {
    CreaturePoseHistory h;
    Bytes pose = encode(CreaturePose{1});
    auto read_at = [&](std::uint32_t tick, std::uint64_t bits) {
        pose = encode(CreaturePose{bits});
        Cursor in(pose);
        return read_pose(PoseReadContext<CreaturePose>{tick, &h}, in);
    };
    ASSERT_TRUE(read_at(10, 1));
    ASSERT_TRUE(read_at(10, 2));  // same tick replaces
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].pose.bits, 2u);
    auto old = read_at(9, 3);  // older: returned, not stored
    ASSERT_TRUE(old);
    EXPECT_EQ(old->bits, 3u);
    EXPECT_EQ(h.size(), 1u);
    for (std::uint32_t t = 11; t <= 18; ++t) ASSERT_TRUE(read_at(t, t));
    ASSERT_EQ(h.size(), 8u);  // the ninth drops the oldest
    EXPECT_EQ(h[0].tick, 11u);
    EXPECT_EQ(h[7].tick, 18u);

    // Ticks compare across the u32 wrap.
    CreaturePoseHistory w;
    w.record(0xFFFFFFFFu, CreaturePose{1});
    // From 0xFFFFFFFF to 2 is three ticks forward modulo 2^32; a plain less-than would take 2 for
    // an old tick and not store it.
    w.record(2, CreaturePose{2});
    EXPECT_EQ(w.size(), 2u);

    // A failed read leaves the history alone.
    Bytes short_pose = hex("00 00 00");
    Cursor in(short_pose);
    // Tick 40 would be the newest entry, so if it were stored it would show up at h[7].
    EXPECT_FALSE(read_pose(PoseReadContext<CreaturePose>{40, &h}, in));
    EXPECT_EQ(h[7].tick, 18u);
}

TEST(ComponentOps, ReadInPlaceAndSkip) {
    const Bytes bytes = encode(PlayerState{{1, 2, 3}, {}, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    PlayerState existing;
    Cursor a(bytes);
    ASSERT_TRUE(read_in_place([](Cursor& c) { return read<PlayerState>(c); }, a, existing));
    EXPECT_EQ(existing.last_input, 5u);
    Cursor b(bytes);
    ASSERT_TRUE(skip_value([](Cursor& c) { return read<PlayerState>(c); }, b));
    // Skipping must use up exactly the bytes of the value, or the next read would start in the
    // wrong place.
    EXPECT_EQ(b.position(), bytes.size());
    const Bytes cut(bytes.begin(), bytes.end() - 1);
    Cursor c(cut);
    PlayerState untouched;
    // With all but the last byte present, a reader that wrote fields straight into the target
    // would leave most of them behind.
    EXPECT_FALSE(read_in_place([](Cursor& cc) { return read<PlayerState>(cc); }, c, untouched));
    EXPECT_EQ(untouched, PlayerState{});
}

TEST(DebrisShapeRule, ReceiverAcceptance) {
    // Cells number the palette from 1, with 0 for an empty cell, so {1, 2} picks kinds 3 and 5.
    const DebrisShape good{1, 0, 2, 1, 1, {3, 5}, {1, 2}, std::nullopt};
    // This one sits on accepted edges: palette kind 47, 15000 either way, and y = 191, where 191 +
    // 64 = 255.
    const DebrisShape single{2, 2, 1, 1, 1, {47}, {1}, BlockPos{15000, 191, -15000}};
    EXPECT_TRUE(debris_shape_acceptable(good));
    EXPECT_TRUE(debris_shape_acceptable(single));
    struct Case {
        const char* what;
        DebrisShape shape;
    };
    auto with = [](DebrisShape s, auto&& change) {
        change(s);
        return s;
    };
    // Where an extent changes, the cells are resized to its product, so a count mismatch is not
    // what gets the shape refused. 17 x 17 x 15 = 4335 keeps modest extents but passes the total
    // of 4096. The i32 extremes cover the arithmetic: negating the minimum, or adding 64 near the
    // maximum, would overflow 32 bits.
    const Case bad[] = {
        {"kind 3", with(good, [](DebrisShape& s) { s.kind = 3; })},
        {"kind 2 without position", with(single, [](DebrisShape& s) { s.at.reset(); })},
        {"kind 0 with position", with(good, [](DebrisShape& s) { s.at = BlockPos{}; })},
        {"kind 1 larger than one cell", with(good, [](DebrisShape& s) { s.kind = 1; })},
        {"kind 2 with two palette entries", with(single, [](DebrisShape& s) { s.palette = {1, 2}; })},
        {"x beyond 15000", with(single, [](DebrisShape& s) { s.at->x = 15001; })},
        {"x at the i32 minimum", with(single, [](DebrisShape& s) { s.at->x = std::numeric_limits<std::int32_t>::min(); })},
        {"y + 64 above 255", with(single, [](DebrisShape& s) { s.at->y = 192; })},
        {"y near the i32 maximum", with(single, [](DebrisShape& s) { s.at->y = std::numeric_limits<std::int32_t>::max() - 10; })},
        {"extent 0", with(good, [](DebrisShape& s) { s.sx = 0; s.cells.clear(); })},
        {"extent 33", with(good, [](DebrisShape& s) { s.sx = 33; s.cells.assign(33, 1); })},
        {"17x17x15 cells", with(good, [](DebrisShape& s) { s.sx = 17; s.sy = 17; s.sz = 15; s.cells.assign(4335, 1); })},
        {"17 palette entries", with(good, [](DebrisShape& s) { s.palette.assign(17, 1); })},
        {"palette kind 48", with(good, [](DebrisShape& s) { s.palette[0] = 48; })},
        {"cell count mismatch", with(good, [](DebrisShape& s) { s.cells.push_back(1); })},
        {"cell 3 with two entries", with(good, [](DebrisShape& s) { s.cells[1] = 3; })},
        {"all cells empty", with(good, [](DebrisShape& s) { s.cells = {0, 0}; })},
    };
    for (const auto& c : bad) EXPECT_FALSE(debris_shape_acceptable(c.shape)) << c.what;
    EXPECT_TRUE(debris_shape_acceptable(with(good, [](DebrisShape& s) { s.sx = 16; s.sy = 16; s.sz = 16; s.cells.assign(4096, 2); })));
}

TEST(CreatureKindRule, SpeciesAndVariant) {
    EXPECT_TRUE(creature_kind_acceptable({0, 0}));
    EXPECT_TRUE(creature_kind_acceptable({0, 1}));   // deer calf
    EXPECT_FALSE(creature_kind_acceptable({1, 1}));  // the fox has one model
    EXPECT_FALSE(creature_kind_acceptable({2, 0}));
    // Encoding does not apply the rule: an unlisted species still goes out as two bytes, low one
    // first, then the variant.
    EXPECT_EQ(encode(CreatureKind{0x0102, 3}), hex("02 01 03"));
}

}  // namespace

}  // namespace game_components_test
