/*
 * Checks the parts of the network layer that need no connection: socket addresses, the channel
 * configuration, and the bytes of the handshake messages. Nothing is sent, and the tests share no
 * state, so they can run in any order. The channel kinds come from the loopback harness, so the
 * table checked here is the one the transport tests connect with. Addresses and handshake messages
 * are taken through both directions, text or bytes and back, and malformed input must be refused.
 */
#include <gtest/gtest.h>

#include "game/net/address.hpp"
#include "game/net/client_transport.hpp"
#include "game/net/config.hpp"
#include "game/net/handshake.hpp"
#include "net_harness.hpp"

namespace game_net_config_test {

namespace {

using namespace game::net;

TEST(NetAddress, ParsesAndPrintsBothFamilies) {
    struct Case {
        const char* text;
        const char* shown;  // nullptr: refused
    };
    // Where the two texts differ, the shorter standard IPv6 form is printed. Of two equally long
    // runs of zeros the first is shortened, and an embedded IPv4 tail turns into hex groups: 10.0
    // becomes `a00` and 0.1 becomes `1`. A leading zero in an IPv4 part is refused, as is IPv6
    // without brackets.
    const Case cases[] = {
        {"127.0.0.1:24650", "127.0.0.1:24650"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[::1]:24650", "[::1]:24650"},
        {"[::]:1", "[::]:1"},
        {"[2001:db8:0:0:1:0:0:1]:80", "[2001:db8::1:0:0:1]:80"},
        {"[fe80::1:2]:7", "[fe80::1:2]:7"},
        {"[::ffff:10.0.0.1]:9", "[::ffff:a00:1]:9"},
        {"127.0.0.1", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:", nullptr},
        {"256.0.0.1:1", nullptr},
        {"1.2.3:1", nullptr},
        {"01.2.3.4:1", nullptr},
        {"1.2.3.4.5:1", nullptr},
        {"::1:24650", nullptr},
        {"[::1]", nullptr},
        {"[1:2:3:4:5:6:7:8:9]:1", nullptr},
        {"[1::2::3]:1", nullptr},
        {"[12345::]:1", nullptr},
        {"[:1]:1", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_socket_addr(c.text);
        if (c.shown == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->to_string(), c.shown) << c.text;
        EXPECT_EQ(parse_socket_addr(parsed->to_string()), parsed) << c.text;
    }
}

TEST(NetAddress, ClientBindsLoopbackOnlyForALoopbackServer) {
    // The whole 127 block counts as loopback, but in IPv6 only `::1` does, so `[::2]` gets the
    // wildcard address. Port 0 leaves the choice of port to the system.
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:24650", "127.0.0.1:0"},
        {"127.5.6.7:24650", "127.0.0.1:0"},
        {"192.168.1.5:24650", "0.0.0.0:0"},
        {"[::1]:24650", "[::1]:0"},
        {"[::2]:24650", "[::]:0"},
    };
    for (const auto& [server, bind] : cases) {
        EXPECT_EQ(client_bind_addr(*parse_socket_addr(server)).to_string(), bind) << server;
    }
}

TEST(NetConfig, ChannelListsCarryIdsKindsAndBudgets) {
    const auto config = net_test::game_config();
    ASSERT_EQ(config.server_channels.size(), 13u);
    ASSERT_EQ(config.client_channels.size(), 12u);
    // The transport has one channel count for both directions, so it takes the larger of 13 and
    // 12.
    EXPECT_EQ(config.transport_channel_count(), 13u);
    EXPECT_EQ(config.send_budget, 60000u);
    // A channel's id is its place in the list. The budgets differ by direction: 5 MiB for each
    // server channel, 64 KiB for each client channel.
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(config.server_channels[i], (ChannelConfig{static_cast<std::uint8_t>(i), 5242880,
                                                            net_test::server_kinds()[i]}));
    }
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(config.client_channels[i], (ChannelConfig{static_cast<std::uint8_t>(i), 65536,
                                                            net_test::client_kinds()[i]}));
    }
    // 255 channels are the most a direction may have, and one more is refused on either side. An
    // empty list for the other direction is accepted.
    const std::vector<ChannelKind> too_many(256, ChannelKind::Unreliable);
    EXPECT_FALSE(make_connection_config(too_many, net_test::client_kinds()).has_value());
    EXPECT_FALSE(make_connection_config(net_test::server_kinds(), too_many).has_value());
    EXPECT_TRUE(make_connection_config(std::vector<ChannelKind>(255, ChannelKind::Unreliable), {}).has_value());
}

TEST(NetHandshake, HelloAndWelcomeRoundTripAndRefuseOtherSizes) {
    const Hello hello{PROTOCOL_ID, 0xfedcba9876543210ULL, 42};
    const auto bytes = encode_hello(hello);
    ASSERT_EQ(bytes.size(), HELLO_SIZE);
    EXPECT_EQ(bytes[7], 0x54);  // little-endian: the top byte of the id comes last
    EXPECT_EQ(decode_hello(bytes), hello);
    // The sizes just below and above the right one show that the length must match exactly, so a
    // longer message is not cut to fit.
    for (std::size_t n : {std::size_t{0}, HELLO_SIZE - 1, HELLO_SIZE + 1}) {
        std::vector<std::uint8_t> other(n, 0);
        EXPECT_FALSE(decode_hello(other).has_value()) << n;
    }
    EXPECT_EQ(decode_welcome(encode_welcome(PROTOCOL_ID)), PROTOCOL_ID);
    EXPECT_FALSE(decode_welcome(std::vector<std::uint8_t>(7, 0)).has_value());
    EXPECT_EQ(connect_data(PROTOCOL_ID), 0x545A494Eu);
    EXPECT_EQ(disconnect_reason_text(DisconnectReason::ServerFull), "server full");
    EXPECT_EQ(disconnect_reason_text(static_cast<DisconnectReason>(999)), "unknown reason 999");
}

}  // namespace

}  // namespace game_net_config_test
