/*
 * Passes values of the client messages, server messages and components through the wire encoding,
 * then checks the rules a receiver applies to values that decoded well. The samples lean on
 * extremes, empty lists, absent options and non-ASCII text, where an encoding is most likely to
 * lose something. Decoding and acceptance are separate steps: a message can decode correctly and
 * still be refused by its rule. A new world message variant needs a sample here, because the
 * variant test counts the ones it has seen.
 */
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

namespace game_round_trip_test {

namespace {

using namespace game::protocol;
using wire_test::expect_round_trip;

// The ends of the 32-bit range, used for coordinates so that a narrower or unsigned encoding would
// not survive the round trip.
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

TEST(RoundTrip, ClientMessages) {
    expect_round_trip(ClientSettings{255, true, 65535});
    expect_round_trip(InputBatch{});
    // The two inputs differ in every field, so mixing up the entries of a batch or two of its
    // fields would show.
    expect_round_trip(InputBatch{{PlayerInput{1, 1, -1, 3.5f, -1.25f, 0xBEEF, 0}, PlayerInput{0xFFFFFFFF, 0, 1, -0.0f, 1e30f, 0, 255}}});
    // One sample for each kind of edit, with both ends of the 16-bit range for Set. The object
    // edits nest a second choice inside the first, so two tags have to survive.
    const EditOp ops[] = {edit::Set{0},   edit::Set{65535}, edit::Pour{},  edit::Ignite{},
                          edit::Cannon{}, edit::Wreck{},    edit::Object{edit::Place{3, 2}},
                          edit::Object{edit::Remove{std::numeric_limits<std::uint64_t>::max()}},
                          edit::Object{edit::Interact{42}}};
    for (const auto& op : ops) expect_round_trip(EditRequest{7, {I32_MIN, I32_MAX, -1}, op});
    expect_round_trip(ChunkAck{0xFFFFFFFF, 12});
    expect_round_trip(chat::ChatSend{"héllo wörld"});
    expect_round_trip(AdminAuth{std::string(64, 'a')});
    expect_round_trip(AdminCmd{admin::SetTime{0.25f}});
    expect_round_trip(AdminCmd{admin::SetDayLength{1200.0f}});
    expect_round_trip(AdminCmd{admin::SetPaused{true}});
    expect_round_trip(players::PlayerName{"bob_1"});
    expect_round_trip(players::TpaRequest{99});
    // Column pairs with mixed signs and both extremes, in a list whose order must be kept.
    expect_round_trip(TopsRequest{{{0, 0}, {-5, 7}, {I32_MIN, I32_MAX}}});
}

TEST(RoundTrip, SharedEncodings) {
    // One string encoding for three messages; the teleport request is the PlayerId component.
    EXPECT_EQ(encode(chat::ChatSend{"x"}), encode(AdminAuth{"x"}));
    EXPECT_EQ(encode(chat::ChatSend{"x"}), encode(players::PlayerName{"x"}));
    // 300 does not fit in one byte, so the comparison covers more than the single-byte case.
    EXPECT_EQ(encode(players::TpaRequest{300}), encode(PlayerId{300}));
}

TEST(RoundTrip, ServerMessages) {
    expect_round_trip(chat::ChatMsg{chat::FROM_SERVER, "teleported"});
    expect_round_trip(AdminStatus{false});
    // The first list has one entry and the second has two, the last of them all zeros: a
    // default-valued entry must still be written and counted.
    expect_round_trip(fx::FxBatch{{{1, 2, 300, {-1, 2, -3}}}, {{4, 5, 6, {7, 8, 9}}, {0, 0, 0, {}}}});
    expect_round_trip(lod::LodMsg{lod::Tile{4, -100, 100, 77, {1, 2, 3, 4, 5}}});
    expect_round_trip(lod::LodMsg{lod::Key{1, I32_MIN, I32_MAX}});
    // Covers an empty name and one whose byte length differs from its character count: two
    // characters, six bytes in UTF-8.
    expect_round_trip(players::PlayerList{{{1, "ann"}, {2, ""}, {3, "日本"}}});
    players::PlayerPings pings;
    // The largest value is 63 * 1000 = 63000, which still fits in 16 bits, so the cast never
    // wraps.
    for (std::uint32_t i = 0; i < 64; ++i) pings.pings.push_back({i, static_cast<std::uint16_t>(i * 1000)});
    expect_round_trip(pings);
    expect_round_trip(far_fires::FarFires{{{0xABCD, {10, -20, 30}, 255, 1, 2, 65535}}});
    // The first inner list is empty and must come back as an empty list, not vanish and shift the
    // others.
    expect_round_trip(weather::WeatherMsg{weather::ByteLists{9, {{}, {1, 2}, {3}}}});
    weather::Arrays arrays{5, {}, 6, 7, std::numeric_limits<std::uint64_t>::max(), true};
    arrays.arrays.push_back(Array16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    expect_round_trip(weather::WeatherMsg{arrays});
    expect_round_trip(weather::Strike{Array16{255, 0, 255}});
}

// Sends at least one sample of each alternative and proves it with a bit set, so an alternative
// added without a sample fails the last check. Chunk and FluidFrame appear twice to cover their
// optional part both absent and present.
TEST(RoundTrip, EveryWorldMsgVariant) {
    using namespace world_msg;
    game::status::ServerStatus status{52, "0.1.21", "name", "motd", "flat", 0, 3, 64};
    const PlacedObject obj{9, 3, {-1, 64, 2}, 3, 1};
    const WorldMsg msgs[] = {
        {Welcome{7, {1.5f, 70.0f, -2.0f}, 12, 123456, status, 0xDEADBEEFu}},
        {Chunk{{1, -2, 3}, {4, 0, 0, 0, 9}, std::nullopt, {}}},
        {Chunk{{1, -2, 3}, {1}, Bytes{5, 6}, {obj, obj}}},
        {BlockChanges{{0, 5, 0}, 77, {{0, 1}, {32767, 47}, {65535, 65535}}}},
        {DropChunk{{I32_MIN, -2, I32_MAX}}},
        {FluidEnd{0xFFFFFFFF}},
        {FluidFrame{{0, 0, 0}, true, {1, 2}, std::nullopt}},
        {FluidFrame{{0, 0, 0}, false, {}, Bytes{3}}},
        {ColumnValue{{-3, 4}, -32768}},
        {Clock{99, 0.5f, 1200.0f, 1, 1234567890123ull}},
        {ColumnNote{{7, -7}, 65535, -1}},
        {Tops{{2, 3}, {1, 2, 3}}},
        {Slowdown{73, 2}},
        {Objects{{obj}, {1, 2, std::numeric_limits<std::uint64_t>::max()}}},
        {FluidNote{5, 255}},
    };
    std::size_t seen = 0;
    for (const auto& m : msgs) {
        expect_round_trip(m);
        // Marks the alternative's index; a second sample of the same alternative sets the same bit
        // again and changes nothing.
        seen |= std::size_t{1} << m.msg.index();
    }
    // A full set is all low bits: the 13 alternatives among these 15 samples give (1 << 13) - 1 =
    // 0x1FFF. A missing one leaves a gap, and one too many sets a higher bit.
    EXPECT_EQ(seen, (std::size_t{1} << WORLD_MSG_VARIANTS) - 1);
}

TEST(RoundTrip, Components) {
    expect_round_trip(PlayerId{0xFFFFFFFF});
    expect_round_trip(PlayerState{{1, 2, 3}, {-4, -5, -6}, 0.5f, -0.25f, 0x81, 123456, 1, 2, 3, 4, 5, 6.5f, 7});
    expect_round_trip(debris::DebrisShape{1, 0, 2, 1, 1, {3, 5}, {1, 2}, std::nullopt});
    // The same shape type with its optional position present, where the sample above leaves it
    // out.
    expect_round_trip(debris::DebrisShape{2, 2, 1, 1, 1, {47}, {1}, BlockPos{-15000, 191, 15000}});
    // The first two numbers are -2^23 and 2^23 - 1, the ends of a signed 24-bit range.
    expect_round_trip(debris::DebrisPose{-8388608, 8388607, 0, 0xDFF7FDFF});
    expect_round_trip(creature::CreatureKind{1, 255});
    expect_round_trip(creature::CreaturePose{0x7FFFFFFFFFFFFFFFull});
    expect_round_trip(creature::CreatureAct{7});
}

// Tests each rule on both sides of its limit, so that moving a limit by one step breaks a check.
TEST(ReceiverRules, WorldMsgFields) {
    using namespace world_msg;
    // The second field must lie in [0, 1): zero passes, 0.9999999 passes and 1.0 does not. The
    // third must be finite and above zero. NaN has a case of its own because every ordered
    // comparison with it is false, so a test written as "refuse if below 0 or at least 1" would
    // let it through.
    EXPECT_TRUE(clock_acceptable(Clock{0, 0.0f, 1.0f, 0, 0}));
    EXPECT_TRUE(clock_acceptable(Clock{0, 0.9999999f, 1200.0f, 1, 0}));
    EXPECT_FALSE(clock_acceptable(Clock{0, 1.0f, 1200.0f, 0, 0}));
    EXPECT_FALSE(clock_acceptable(Clock{0, -0.1f, 1200.0f, 0, 0}));
    EXPECT_FALSE(clock_acceptable(Clock{0, std::numeric_limits<float>::quiet_NaN(), 1200.0f, 0, 0}));
    EXPECT_FALSE(clock_acceptable(Clock{0, 0.5f, 0.0f, 0, 0}));
    EXPECT_FALSE(clock_acceptable(Clock{0, 0.5f, std::numeric_limits<float>::infinity(), 0, 0}));

    // 255 on the wire is -1, accepted; 32 and above are not.
    auto note = decode<WorldMsg>(wire_test::hex("08 00 00 00 FF"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(column_note_acceptable(std::get<ColumnNote>(note->msg)));
    // 0x20 is 32, one above the largest accepted value. It decodes without complaint, and only the
    // rule turns it down.
    auto bad_note = decode<WorldMsg>(wire_test::hex("08 00 00 00 20"));
    ASSERT_TRUE(bad_note);
    EXPECT_FALSE(column_note_acceptable(std::get<ColumnNote>(bad_note->msg)));
    EXPECT_TRUE(column_note_acceptable(ColumnNote{{}, 0, 31}));
    EXPECT_FALSE(column_note_acceptable(ColumnNote{{}, 0, -2}));

    // Both numbers have an inclusive upper limit, 32767 and 47, and passing either one is enough
    // to refuse the change.
    EXPECT_TRUE(block_change_applicable({32767, 47}));
    EXPECT_FALSE(block_change_applicable({32768, 1}));
    EXPECT_FALSE(block_change_applicable({0, 48}));

    struct Radius {
        std::uint8_t welcome, requested, working;
    };
    // The result is the smaller of the two radii, held between 2 and 12. So 4 and 8 give 4, 0 and
    // 8 are raised to 2, and 255 and 255 are lowered to 12.
    for (const Radius& r : {Radius{12, 1, 2}, Radius{12, 0, 2}, Radius{12, 8, 8}, Radius{4, 8, 4},
                            Radius{0, 8, 2}, Radius{12, 200, 12}, Radius{255, 255, 12}}) {
        // The casts in the failure text are needed because a stream prints a std::uint8_t as a
        // character.
        EXPECT_EQ(working_view_radius(r.welcome, r.requested), r.working)
            << int(r.welcome) << " " << int(r.requested);
    }
    EXPECT_FALSE(lod::lod_level_accepted(0));
    EXPECT_TRUE(lod::lod_level_accepted(4));
    EXPECT_FALSE(lod::lod_level_accepted(5));
}

}  // namespace

}  // namespace game_round_trip_test
