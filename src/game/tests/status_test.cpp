/*
 * Checks the server status: how its texts are cleaned and judged, how it is built from the
 * settings, and its exact bytes on the wire. Sanitizing and validity are tested as a pair, since
 * whatever the first returns must pass the second. Length limits count bytes, not characters, and
 * a cut never leaves part of a character behind.
 */
#include <gtest/gtest.h>

#include "game/protocol/status.hpp"
#include "wire_helpers.hpp"

namespace game_status_test {

namespace {

using namespace game::status;

// A status that passes the validity check; tests change one text at a time, so a refusal can only
// come from that text.
ServerStatus valid_status() { return ServerStatus{52, "0.1.21", "srv", "hello", "flat", 0, 1, 8}; }

TEST(StatusTexts, Sanitize) {
    struct Case {
        const char* what;
        std::string name_in;
        std::string name_out;
    };
    const Case cases[] = {
        {"40 ASCII cut to 32", std::string(40, 'a'), std::string(32, 'a')},
        {"tab and newline removed", "a\tb\nc", "abc"},
        {"DEL and U+009F removed, U+00A0 kept", "x\x7F" "\xC2\x9F" "y\xC2\xA0", "xy\xC2\xA0"},
        {"multi-byte char straddling the limit dropped", std::string(31, 'a') + "\xE2\x82\xAC", std::string(31, 'a')},
        {"bytes that are no character dropped", "a\xFF" "b", "ab"},
    };
    for (const auto& c : cases) {
        ServerStatus s = valid_status();
        s.name = c.name_in;
        // The name limit is 32 bytes. With 31 letters and a three-byte character the text has 34,
        // and cutting at 32 would split the character, so it is dropped whole and 31 bytes remain.
        sanitize_status_texts(s);
        EXPECT_EQ(s.name, c.name_out) << c.what;
        EXPECT_TRUE(status_texts_valid(s)) << c.what;
    }
    ServerStatus s = valid_status();
    // The same straddling case at the 64-byte limit of this field: 63 + 3 = 66 bytes come down to
    // 63.
    s.motd = std::string(63, 'm') + "\xE2\x82\xAC";
    sanitize_status_texts(s);
    EXPECT_EQ(s.motd, std::string(63, 'm'));
}

TEST(StatusTexts, Validity) {
    EXPECT_TRUE(status_texts_valid(valid_status()));
    ServerStatus s = valid_status();
    // One byte over this field's limit of 16. The status is refused as it stands and accepted once
    // sanitized.
    s.worldgen = std::string(17, 'w');
    EXPECT_FALSE(status_texts_valid(s));
    sanitize_status_texts(s);
    EXPECT_TRUE(status_texts_valid(s));
    s = valid_status();
    s.version = "0.1\n";
    EXPECT_FALSE(status_texts_valid(s));
    s = valid_status();
    s.motd = std::string(64, 'm');
    EXPECT_TRUE(status_texts_valid(s));
    // The limit is inclusive: 64 bytes passed, the 65th makes the text invalid.
    s.motd += "m";
    EXPECT_FALSE(status_texts_valid(s));
}

TEST(StatusBuild, FromSettings) {
    // The tab in the name and the limit of 70000 are deliberate: the first must be removed, and
    // the second must stop at 65535 instead of wrapping to 4464.
    const StatusSettings settings{"my\tserver", "welcome", voxel_core::worldgen::WorldgenKind::TerrainV5, 70000};
    const ServerStatus s = build_server_status(settings, saturate_u16(100000));
    EXPECT_EQ(s.protocol, 53u);
    EXPECT_EQ(s.version, "0.1.21");
    EXPECT_EQ(s.name, "myserver");
    EXPECT_EQ(s.motd, "welcome");
    EXPECT_EQ(s.worldgen, "terrain-v5");
    EXPECT_EQ(s.reserved, 0);
    EXPECT_EQ(s.players, 65535);
    EXPECT_EQ(s.max_players, 65535);
    EXPECT_EQ(build_server_status({"a", "", voxel_core::worldgen::WorldgenKind::Flat, 64}, 0).max_players, 64);
}

TEST(StatusBuild, WireForm) {
    const auto bytes = game::protocol::encode(ServerStatus{52, "v", "n", "", "flat", 0, 300, 64});
    // Each text is a length byte and its bytes, so the empty one is a lone 00. Numbers are stored
    // seven bits at a time, low bits first: 300 becomes AC 02, since 0x2C + 2 * 128 = 300.
    EXPECT_EQ(bytes, wire_test::hex("34 01 76 01 6E 00 04 66 6C 61 74 00 AC 02 40"));
    wire_test::expect_round_trip(ServerStatus{52, "", "", "", "", 0, 0, 0});
}

}  // namespace

}  // namespace game_status_test
