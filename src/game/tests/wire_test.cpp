/*
 * Pins the wire format byte by byte, and the errors that broken payloads give. Known values are
 * encoded and compared with hex text, so a changed field order or variant index shows up as a byte
 * difference. Broken payloads go through decode_as, which reduces a message type to its error so
 * that one table can mix types. Other tests drive a Cursor directly to check varint limits, the
 * position after a read and how much memory a forged count may reserve. The tests share no state
 * and can run in any order.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "game/protocol/chat.hpp"
#include "game/protocol/components.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "wire_helpers.hpp"

namespace game_wire_test {

namespace {

using namespace game::protocol;
using wire_test::hex;

TEST(WireVectors, SpecByteVectors) {
    // 300 takes two varint bytes (AC 02), -1 is the raw byte FF, each float takes four bytes and
    // 106 is 6A: 14 bytes in all. Four inputs and the count byte make the batch's 57.
    PlayerInput input{300, -1, 0, 0.0f, 0.0f, 0, 106};
    EXPECT_EQ(encode(input), hex("AC 02 FF 00 00 00 00 00 00 00 00 00 00 6A"));
    const auto batch = encode(InputBatch{{input, input, input, input}});
    EXPECT_EQ(batch.size(), 57u);
    EXPECT_EQ(batch[0], 4);

    // Signed coordinates are zigzag varints: 64 becomes 128 (80 01) and -1 becomes 1. The byte
    // after them is the edit's variant index; an object edit (05) carries a second index for its
    // own operation. Reordering either variant's alternatives would change these bytes.
    EXPECT_EQ(encode(EditRequest{1, {0, 64, -1}, edit::Set{5}}), hex("01 00 80 01 01 00 05"));
    EXPECT_EQ(encode(EditRequest{1, {0, 64, -1}, edit::Object{edit::Remove{7}}}), hex("01 00 80 01 01 05 01 07"));
    EXPECT_EQ(encode(chat::ChatMsg{chat::FROM_SERVER, "hi"}), hex("FF FF FF FF 0F 02 68 69"));
    EXPECT_EQ(encode(lod::LodMsg{lod::Key{2, -1, 3}}), hex("01 02 01 06"));
    EXPECT_EQ(encode(world_msg::WorldMsg{world_msg::DropChunk{{0, -1, 2}}}), hex("03 00 01 04"));
    EXPECT_EQ(encode(world_msg::WorldMsg{world_msg::BlockChanges{{0, 0, 0}, 0, {}}}), hex("02 00 00 00 00 00"));
    EXPECT_EQ(encode(AdminStatus{true}), hex("01"));
    EXPECT_EQ(encode(chat::ChatSend{""}), hex("00"));
}

// Seven bits go into each byte, lowest first, with the top bit set while more follow. So 300 is 2
// * 128 + 44: 44 with the top bit is AC, then 02.
TEST(WireVectors, VarintForms) {
    struct Case {
        std::uint64_t value;
        const char* bytes;
    };
    for (const Case& c : {Case{0, "00"}, Case{127, "7F"}, Case{128, "80 01"}, Case{300, "AC 02"},
                          Case{4294967295u, "FF FF FF FF 0F"}}) {
        Bytes out;
        Writer(out).u32(static_cast<std::uint32_t>(c.value));
        EXPECT_EQ(out, hex(c.bytes)) << c.value;
        Cursor in(out);
        EXPECT_EQ(in.u32(), c.value);
        EXPECT_FALSE(in.failed());
    }
    Bytes zz;
    Writer w(zz);
    w.i32(-1);
    w.i32(64);
    // The smallest values have no positive counterpart in their type, so they catch a zigzag step
    // that negates its input.
    w.i32(std::numeric_limits<std::int32_t>::min());
    w.i16(std::numeric_limits<std::int16_t>::min());
    Cursor in(zz);
    EXPECT_EQ(in.i32(), -1);
    EXPECT_EQ(in.i32(), 64);
    EXPECT_EQ(in.i32(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(in.i16(), std::numeric_limits<std::int16_t>::min());
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(Bytes(zz.begin(), zz.begin() + 3), hex("01 80 01"));

    // The largest u16 in its longest form: 127 + 127 * 128 + 3 * 16384 = 65535.
    Bytes u16max = hex("FF FF 03");
    Cursor c16(u16max);
    EXPECT_EQ(c16.u16(), 65535);
    EXPECT_FALSE(c16.failed());
}

TEST(WireVectors, FlyMultScale) {
    struct Case {
        float m;
        std::uint8_t byte;
    };
    // Values beyond 0.1 and 25 stop at bytes 0 and 255, and NaN falls back to the byte for 1.0.
    // The scale isn't linear: a linear one would put 1.0 near byte 9, not 106.
    for (const Case& c : {Case{0.1f, 0}, Case{1.0f, 106}, Case{25.0f, 255}, Case{100.0f, 255}, Case{0.01f, 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 106}}) {
        EXPECT_EQ(fly_mult_to_byte(c.m), c.byte) << c.m;
    }
    EXPECT_EQ(fly_mult_from_byte(106), 1.0f);
    EXPECT_NEAR(fly_mult_from_byte(0), 0.1f, 1e-6f);
    EXPECT_NEAR(fly_mult_from_byte(255), 25.0f, 1e-4f);
    // Each byte must come back unchanged, so a multiplier that is decoded and encoded again
    // doesn't drift.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(fly_mult_to_byte(fly_mult_from_byte(static_cast<std::uint8_t>(b))), b);
    }
}

// The plain function pointer hides the message type, which lets one array hold cases for different
// messages.
struct ErrorCase {
    const char* what;
    WireResult<void> (*decode)(const Bytes&);
    const char* bytes;
    WireError expected;
};

// Drops the decoded value and keeps the error, giving each message type the same signature for the
// tables.
template <typename T>
WireResult<void> decode_as(const Bytes& b) {
    auto v = decode<T>(b);
    if (!v) return std::unexpected(v.error());
    return {};
}

TEST(WireErrors, EveryFailureKind) {
    // Each row is valid up to the byte that fails. A u32 has four bits left for its fifth byte, so
    // 10 is overlong where 0F would pass; a u16 has two left for its third. C0 84 3D is a count of
    // 1000000, far more than the seven bytes behind it. For pings, C8 01 is 200 and reports
    // InvalidValue although the bytes run out too, so the list's limit is checked before its
    // length.
    const ErrorCase cases[] = {
        {"u32 fifth byte above 15", decode_as<ChunkAck>, "FF FF FF FF 10 00", WireError::OverlongVarint},
        {"u16 third byte above 3", decode_as<ClientSettings>, "05 00 FF FF 04", WireError::OverlongVarint},
        {"u32 without final byte", decode_as<ChunkAck>, "FF FF", WireError::Truncated},
        {"spectator byte 2", decode_as<ClientSettings>, "05 02 00", WireError::InvalidBool},
        {"EditOp index 6", decode_as<EditRequest>, "01 00 80 01 01 06", WireError::InvalidValue},
        {"ObjectOp index 3", decode_as<EditRequest>, "01 00 80 01 01 05 03", WireError::InvalidValue},
        {"SetTime with 3 bytes", decode_as<AdminCmd>, "00 00 00 00", WireError::Truncated},
        {"AdminCmd index 3", decode_as<AdminCmd>, "03", WireError::InvalidValue},
        {"SetPaused byte 2", decode_as<AdminCmd>, "02 02", WireError::InvalidBool},
        {"AdminStatus byte 2", decode_as<AdminStatus>, "02", WireError::InvalidBool},
        {"string longer than payload", decode_as<chat::ChatSend>, "05 FF FF", WireError::Truncated},
        {"string not UTF-8", decode_as<chat::ChatMsg>, "01 02 C3 28", WireError::InvalidUtf8},
        {"player name not UTF-8", decode_as<players::PlayerList>, "01 07 01 FF", WireError::InvalidUtf8},
        {"tops count 1000000 in 10 bytes", decode_as<TopsRequest>, "C0 84 3D 02 04 06 08 0A 0C 0E", WireError::Truncated},
        {"pings count 65", decode_as<players::PlayerPings>,
         "41 " "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         WireError::InvalidValue},
        {"pings count 200 in few bytes", decode_as<players::PlayerPings>, "C8 01 00 00", WireError::InvalidValue},
        {"FxBatch without second list", decode_as<fx::FxBatch>, "01 00 00 00 00 00 00", WireError::Truncated},
        {"LodMsg index 2", decode_as<lod::LodMsg>, "02", WireError::InvalidValue},
        {"WeatherMsg index 2", decode_as<weather::WeatherMsg>, "02", WireError::InvalidValue},
        {"WeatherMsg last bool 2", decode_as<weather::WeatherMsg>, "01 00 00 00 00 00 02", WireError::InvalidBool},
        {"Strike of 15 bytes", decode_as<weather::Strike>, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         WireError::Truncated},
        {"WorldMsg index 13", decode_as<world_msg::WorldMsg>, "0D", WireError::InvalidValue},
        {"FluidFrame full byte 2", decode_as<world_msg::WorldMsg>, "05 00 00 00 02 00 00", WireError::InvalidBool},
        {"Chunk water tag 2", decode_as<world_msg::WorldMsg>, "01 00 00 00 00 02", WireError::InvalidOptionTag},
        {"Welcome status text not UTF-8", decode_as<world_msg::WorldMsg>,
         "00 01 00 00 00 00 00 00 00 00 00 00 00 00 08 05 34 01 80 00 00 00 00 00 00", WireError::InvalidUtf8},
        {"DebrisShape position tag 2", decode_as<debris::DebrisShape>, "01 00 01 01 01 01 05 01 01 02",
         WireError::InvalidOptionTag},
        {"DebrisPose of 12 bytes", decode_as<debris::DebrisPose>, "00 00 00 00 00 00 00 00 00 00 00 00",
         WireError::Truncated},
        {"CreaturePose of 7 bytes", decode_as<creature::CreaturePose>, "00 00 00 00 00 00 00", WireError::Truncated},
        {"CreatureKind of 2 bytes", decode_as<creature::CreatureKind>, "00 00", WireError::Truncated},
        {"CreatureAct empty", decode_as<creature::CreatureAct>, "", WireError::Truncated},
    };
    for (const auto& c : cases) {
        auto r = c.decode(hex(c.bytes));
        // Leaves the test at the first payload that decodes, because error() may not be read from
        // a result that holds a value.
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what << ": got " << wire_error_name(r.error());
    }
}

// Nine bytes carry 63 bits, which leaves one for the tenth: 01 completes the maximum, while 02
// would need a 65th bit.
TEST(WireErrors, U64TenthByteLimit) {
    const Bytes ok = hex("FF FF FF FF FF FF FF FF FF 01");
    Cursor a(ok);
    EXPECT_EQ(a.u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(a.failed());
    const Bytes over = hex("FF FF FF FF FF FF FF FF FF 02");
    Cursor b(over);
    // The returned number is ignored, since the failure is recorded in the cursor.
    b.u64();
    EXPECT_EQ(b.error(), WireError::OverlongVarint);
}

// 05 is a whole first field and 07 is neither 0 nor 1. The last FF promises another byte that
// never comes, so by itself it would give Truncated.
TEST(WireErrors, FirstFailureSticks) {
    // A bad bool followed by a truncated varint reports the bool.
    const Bytes bytes = hex("05 07 FF");
    Cursor in(bytes);
    auto r = read<ClientSettings>(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WireError::InvalidBool);
}

// A count is weighed against the bytes left before memory is set aside: ten bytes can't hold a
// million columns, so nothing is reserved, but they may hold ten.
TEST(WireBounds, ReservationNeedsTheBytesAndStopsAtOneMiB) {
    const Bytes ten(10, 0);
    Cursor small(ten);
    std::vector<ColumnXZ> forged;
    small.reserve_for(forged, 1000000);
    EXPECT_EQ(forged.capacity(), 0u);
    std::vector<ColumnXZ> fits;
    small.reserve_for(fits, 10);
    EXPECT_EQ(fits.capacity(), 10u);

    // Here the count passes the byte check, one element per byte, yet 3145728 elements of 8 bytes
    // would take 24 MiB. The cap on reserved memory decides instead.
    const Bytes big(3 << 20, 0);
    Cursor large(big);
    std::vector<std::uint64_t> capped;
    large.reserve_for(capped, big.size());
    EXPECT_EQ(capped.capacity(), LIST_RESERVE_BYTES / sizeof(std::uint64_t));
}

// Multiplying such a count by an element size could overflow, so it must fail cleanly as
// Truncated. A list with its own limit, such as PlayerPings, reports InvalidValue for a high count
// and doesn't fit this table.
TEST(WireBounds, ForgedCountsFailTruncated) {
    struct Case {
        const char* what;
        WireResult<void> (*decode)(const Bytes&);
        Bytes bytes;
    };
    // Counts near 2^63 followed by a few bytes.
    const Bytes huge = hex("FF FF FF FF FF FF FF FF 7F 01 02 03 04 05 06 07 08");
    // The prefix leads the reader up to the count: 01 picks the chunk message and three zero bytes
    // give its position.
    Bytes world_chunk = hex("01 00 00 00");
    world_chunk.insert(world_chunk.end(), huge.begin(), huge.end());
    Bytes objects = hex("0B");
    objects.insert(objects.end(), huge.begin(), huge.end());
    Bytes weather = hex("00 00");
    weather.insert(weather.end(), huge.begin(), huge.end());
    const Case cases[] = {
        {"TopsRequest", decode_as<TopsRequest>, huge},
        {"InputBatch", decode_as<InputBatch>, huge},
        {"PlayerList", decode_as<players::PlayerList>, huge},
        {"FarFires", decode_as<far_fires::FarFires>, huge},
        {"FxBatch", decode_as<fx::FxBatch>, huge},
        {"ChatSend", decode_as<chat::ChatSend>, huge},
        {"Chunk payload", decode_as<world_msg::WorldMsg>, world_chunk},
        {"Objects", decode_as<world_msg::WorldMsg>, objects},
        {"WeatherMsg lists", decode_as<weather::WeatherMsg>, weather},
    };
    for (const auto& c : cases) {
        auto r = c.decode(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), WireError::Truncated) << c.what;
    }
}

// A vector that doubled as it grew would end at 128, so exactly 100 shows a single reservation
// from the count. The equality relies on reserve allocating just what was asked; the standard
// promises only at least that.
TEST(WireBounds, ListsThatFitAreReservedOnce) {
    TopsRequest req;
    for (int i = 0; i < 100; ++i) req.columns.push_back({i, -i});
    const auto bytes = encode(req);
    auto back = decode<TopsRequest>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->columns.capacity(), 100u);
    EXPECT_EQ(*back, req);
}

TEST(WireRead, StopsAfterTheLastField) {
    Bytes bytes = encode(ChunkAck{3, 4});
    const std::size_t size = bytes.size();
    // An FF opens a varint that never ends, so reading past the last field would fail. read must
    // leave it alone and the position must stay at the encoded size.
    bytes.push_back(0xFF);
    Cursor in(bytes);
    ASSERT_TRUE(read<ChunkAck>(in));
    EXPECT_EQ(in.position(), size);
}

}  // namespace

}  // namespace game_wire_test
