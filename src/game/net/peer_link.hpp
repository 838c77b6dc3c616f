#pragma once
// The sending half of one connection: per-channel queues, memory budgets and the send budget.
//
// A message is counted against its channel's budget when it is queued, and released in the
// packet's free callback, which ENet calls once the packet is neither waiting nor awaiting an
// acknowledgement. The count is therefore exactly unsent plus unacknowledged bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include <enet/enet.h>

#include "game/net/config.hpp"
#include "game/net/peer_stats.hpp"

namespace game::net::detail {

// Shared between the link and every packet it made; freed by whichever lets go last.
struct ChannelLedger {
    std::size_t in_use = 0;
    std::size_t refs = 1;
};

enum class Enqueue { Queued, Dropped, OverBudget };

class PeerLink {
public:
    PeerLink(ENetPeer* peer, std::span<const ChannelConfig> channels, std::size_t send_budget, std::int64_t now_ns);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    std::size_t channel_count() const { return channels_.size(); }

    // channel must be below channel_count().
    Enqueue enqueue(std::uint8_t channel, std::span<const std::uint8_t> payload);

    // Hands ENet at most the send budget of new payload, one message per channel in turn; a
    // message larger than what is left still goes when some budget is left, and the overdraft
    // is taken from the next update.
    void hand_off(std::int64_t now_ns);

    void count_received(std::size_t bytes, std::int64_t now_ns);

    std::size_t memory_in_use(std::uint8_t channel) const;
    std::size_t queued_bytes() const { return queued_bytes_; }
    PeerStats stats(std::int64_t now_ns);

private:
    struct Channel {
        ChannelConfig config;
        ChannelLedger* ledger = nullptr;
        std::deque<ENetPacket*> queue;
    };

    void roll_window(std::int64_t now_ns);

    ENetPeer* peer_;
    std::vector<Channel> channels_;
    std::int64_t send_budget_;
    std::int64_t credit_;
    std::size_t next_channel_ = 0;
    std::size_t queued_bytes_ = 0;

    std::uint64_t bytes_sent_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t dropped_ = 0;
    std::int64_t window_start_ns_;
    std::uint64_t window_sent_ = 0;
    std::uint64_t window_received_ = 0;
    double sent_rate_ = 0.0;
    double received_rate_ = 0.0;
};

}  // namespace game::net::detail
