// The per-connection sending state on its own, with an ENet peer that is not connected: ENet
// refuses every packet, which frees it at once, so budgets and rates can be followed with a
// clock of our choosing.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include "game/net/config.hpp"
#include "game/net/peer_link.hpp"

namespace game_net_link_test {

namespace {

using namespace game::net;

constexpr std::int64_t MS = 1'000'000;

TEST(NetLink, RatesCoverTheLastSecondAndFallToZeroWhenIdle) {
    ENetPeer peer{};
    const std::vector<ChannelConfig> channels{{0, 100000, ChannelKind::ReliableOrdered}};
    detail::PeerLink link(&peer, channels, DEFAULT_SEND_BUDGET, 0);
    const std::vector<std::uint8_t> msg(30000, 7);

    ASSERT_EQ(link.enqueue(0, msg), detail::Enqueue::Queued);
    EXPECT_EQ(link.memory_in_use(0), 30000u);
    link.hand_off(500 * MS);
    // Refused by the unconnected peer and freed: the free callback released the budget.
    EXPECT_EQ(link.memory_in_use(0), 0u);
    link.count_received(1000, 600 * MS);

    auto s = link.stats(1000 * MS);
    EXPECT_DOUBLE_EQ(s.sent_bytes_per_sec, 30000.0);
    EXPECT_DOUBLE_EQ(s.received_bytes_per_sec, 1000.0);
    EXPECT_EQ(s.bytes_sent, 30000u);
    EXPECT_EQ(s.bytes_received, 1000u);

    // Nothing in the next window, then a long silence: both read zero, totals stay.
    s = link.stats(2100 * MS);
    EXPECT_DOUBLE_EQ(s.sent_bytes_per_sec, 0.0);
    ASSERT_EQ(link.enqueue(0, msg), detail::Enqueue::Queued);
    link.hand_off(2200 * MS);
    s = link.stats(5000 * MS);
    EXPECT_DOUBLE_EQ(s.sent_bytes_per_sec, 0.0);
    EXPECT_EQ(s.bytes_sent, 60000u);
}

TEST(NetLink, BudgetPolicyByChannelKind) {
    ENetPeer peer{};
    const std::vector<ChannelConfig> channels{{0, 1000, ChannelKind::Unreliable},
                                              {1, 1000, ChannelKind::ReliableOrdered},
                                              {2, 1000, ChannelKind::ReliableUnordered}};
    detail::PeerLink link(&peer, channels, DEFAULT_SEND_BUDGET, 0);
    const std::vector<std::uint8_t> six(600, 1);
    const std::vector<std::uint8_t> four(400, 1);
    for (std::uint8_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(link.enqueue(ch, six), detail::Enqueue::Queued);
        EXPECT_EQ(link.enqueue(ch, four), detail::Enqueue::Queued);  // exactly the budget
        EXPECT_EQ(link.enqueue(ch, std::vector<std::uint8_t>(1, 1)),
                  ch == 0 ? detail::Enqueue::Dropped : detail::Enqueue::OverBudget);
        EXPECT_EQ(link.memory_in_use(ch), 1000u);
    }
    EXPECT_EQ(link.queued_bytes(), 3000u);
    EXPECT_EQ(link.stats(0).unreliable_dropped, 1u);
}

}  // namespace

}  // namespace game_net_link_test
