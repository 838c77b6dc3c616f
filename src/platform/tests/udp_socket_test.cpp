/*
 * Sends datagrams between sockets of this same process over loopback and checks what the receiving
 * side reports: outcome, size, sender and bytes. The round trips bind to port 0, so the system
 * picks a free port, and the address is asked for after binding and before anything is sent to it.
 * The last test covers the choice of the address to show on a local network.
 */
#include "platform/udp_socket.hpp"

#include "platform/net_interfaces.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace platform::udp_socket_test {
namespace {

UdpSocket bound_loopback() {
    auto s = UdpSocket::bind(Ipv4Endpoint::loopback(0));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return std::move(*s);
}

// Loopback delivery is immediate in practice, but give the kernel a few polls.
UdpReceive receive(UdpSocket& s, std::span<std::uint8_t> buf) {
    // Receiving does not wait, so it is tried again while nothing is there. The bound of 1000
    // keeps a lost datagram from hanging the test; a default UdpReceive is then returned, as it is
    // after an error.
    for (int i = 0; i < 1000; ++i) {
        auto r = s.recv_from(buf);
        EXPECT_TRUE(r.has_value());
        if (!r || r->outcome != UdpReceive::Outcome::WouldBlock) return r ? *r : UdpReceive{};
    }
    return {};
}

TEST(UdpSocket, LoopbackRoundTripReportsSenderAndTruncation) {
    UdpSocket a = bound_loopback();
    UdpSocket b = bound_loopback();
    auto a_addr = a.local_endpoint();
    auto b_addr = b.local_endpoint();
    ASSERT_TRUE(a_addr && b_addr);
    EXPECT_EQ(a_addr->ip, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_NE(a_addr->port, 0);

    // Nothing sent yet: the call returns at once instead of waiting.
    std::array<std::uint8_t, 8> buf{};
    auto empty = b.recv_from(buf);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->outcome, UdpReceive::Outcome::WouldBlock);

    const std::vector<std::uint8_t> msg{1, 2, 3, 4, 5};
    auto sent = a.send_to(msg, *b_addr);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, msg.size());
    UdpReceive got = receive(b, buf);
    ASSERT_EQ(got.outcome, UdpReceive::Outcome::Datagram);
    EXPECT_EQ(got.size, msg.size());
    EXPECT_EQ(got.from, *a_addr);
    // Only the first 5 of the buffer's 8 bytes belong to the message, so the comparison runs over
    // msg.
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin()));

    // A datagram longer than the buffer shows its real length.
    const std::vector<std::uint8_t> big(20, 7);
    ASSERT_TRUE(a.send_to(big, *b_addr));
    got = receive(b, buf);
    ASSERT_EQ(got.outcome, UdpReceive::Outcome::Datagram);
    // The buffer holds 8 bytes and the datagram 20, yet size is 20. A size above the buffer's
    // length is how a caller sees the cut, and it must not read that many bytes from the buffer.
    EXPECT_EQ(got.size, big.size());
}

TEST(UdpSocket, BindingATakenPortFails) {
    UdpSocket a = bound_loopback();
    auto addr = a.local_endpoint();
    ASSERT_TRUE(addr);
    // The first socket is still open here, and that is what keeps the port taken.
    auto again = UdpSocket::bind(*addr);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().message.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace platform::udp_socket_test

namespace platform::udp_socket_test {
namespace {

TEST(UdpSocket, EitherFamilyRoundTripsAndNamesItsSender) {
    const std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // IPv4 comes first, so on a host without IPv6 loopback the skip, which leaves the whole test,
    // happens only after IPv4 has been checked.
    for (const IpEndpoint local : {IpEndpoint::v4({127, 0, 0, 1}, 0), IpEndpoint::v6(loopback6, 0)}) {
        auto a = UdpSocket::bind_ip(local);
        auto b = UdpSocket::bind_ip(local);
        if (!a && local.family == IpEndpoint::Family::V6) GTEST_SKIP() << "no IPv6 loopback here: " << a.error().message;
        ASSERT_TRUE(a && b);
        const auto a_at = a->local_ip_endpoint();
        const auto b_at = b->local_ip_endpoint();
        ASSERT_TRUE(a_at && b_at);
        EXPECT_EQ(a_at->family, local.family);
        const std::vector<std::uint8_t> msg{9, 8, 7};
        ASSERT_TRUE(a->send_to_ip(msg, *b_at));
        std::array<std::uint8_t, 8> buf{};
        std::optional<std::pair<UdpReceive, IpEndpoint>> got;
        // Polls until the first datagram. If none comes, got stays empty and the ASSERT after the
        // loop reports it.
        for (int i = 0; i < 1000 && !got; ++i) {
            auto r = b->recv_from_ip(buf);
            ASSERT_TRUE(r);
            if (r->first.outcome == UdpReceive::Outcome::Datagram) got = *r;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first.size, msg.size());
        EXPECT_EQ(got->second, *a_at);  // family, address, port (and the IPv6 flow and scope)
        // The brackets keep the colon before the port apart from the colons inside an IPv6
        // address.
        EXPECT_EQ(got->second.to_string(), local.family == IpEndpoint::Family::V4
                                               ? "127.0.0.1:" + std::to_string(a_at->port)
                                               : "[::1]:" + std::to_string(a_at->port));
    }
}

// The address shown for friends to join: the routed interface's, else loopback, never all zero.
TEST(LanAddress, IsTheRoutedOneElseLoopbackNeverUnspecified) {
    using Case = std::pair<std::optional<Ipv4>, Ipv4>;
    for (const auto& [read_back, shown] : {Case{std::nullopt, {127, 0, 0, 1}}, Case{Ipv4{0, 0, 0, 0}, {127, 0, 0, 1}},
                                           Case{Ipv4{192, 168, 1, 5}, {192, 168, 1, 5}}, Case{Ipv4{10, 0, 0, 0}, {10, 0, 0, 0}}})
        EXPECT_EQ(lan_address_or_loopback(read_back), shown);
    // The live answer depends on the host's network, so only what must hold with or without a
    // route is checked.
    EXPECT_NE(lan_address(), (Ipv4{0, 0, 0, 0}));
}

}  // namespace
}  // namespace platform::udp_socket_test
