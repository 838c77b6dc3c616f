/*
 * Moves outgoing messages from per-channel queues into ENet at a limited rate and measures the
 * traffic. enqueue wraps a payload in a packet and charges it to the channel's ledger; hand_off
 * later passes packets to ENet, which may hold them after the link is gone. The counters are plain
 * integers, so calls on a link and ENet calls that may free its packets must not overlap.
 */
#include "game/net/peer_link.hpp"

#include <algorithm>

namespace game::net::detail {
namespace {

constexpr std::int64_t WINDOW_NS = 1'000'000'000;

void release(ChannelLedger* ledger) {
    if (--ledger->refs == 0) delete ledger;
}

void free_counted_packet(ENetPacket* packet) {
    auto* ledger = static_cast<ChannelLedger*>(packet->userData);
    ledger->in_use -= packet->dataLength;
    release(ledger);
}

enet_uint32 packet_flags(ChannelKind kind) {
    // Without the fragment flag ENet would quietly send a large unreliable packet reliably.
    if (kind == ChannelKind::Unreliable) return ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    return ENET_PACKET_FLAG_RELIABLE;
}

}  // namespace

PeerLink::PeerLink(ENetPeer* peer, std::span<const ChannelConfig> channels, std::size_t send_budget,
                   std::int64_t now_ns)
    : peer_(peer),
      send_budget_(static_cast<std::int64_t>(send_budget)),
      credit_(static_cast<std::int64_t>(send_budget)),
      window_start_ns_(now_ns) {
    channels_.reserve(channels.size());
    for (const auto& c : channels) channels_.push_back(Channel{c, new ChannelLedger{}, {}});
}

PeerLink::~PeerLink() {
    for (auto& c : channels_) {
        // Destroying a queued packet runs free_counted_packet, which uses the ledger, so the
        // link's own reference goes last.
        for (ENetPacket* p : c.queue) enet_packet_destroy(p);
        release(c.ledger);
    }
}

Enqueue PeerLink::enqueue(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    Channel& c = channels_[channel];
    // An exact fit passes: with 60 bytes in use and a budget of 100, 40 more are queued and 41 are
    // not.
    if (c.ledger->in_use + payload.size() > c.config.memory_budget) {
        if (c.config.kind == ChannelKind::Unreliable) {
            ++dropped_;
            return Enqueue::Dropped;
        }
        return Enqueue::OverBudget;
    }
    ENetPacket* p = enet_packet_create(payload.data(), payload.size(), packet_flags(c.config.kind));
    if (p == nullptr) return c.config.kind == ChannelKind::Unreliable ? Enqueue::Dropped : Enqueue::OverBudget;
    p->userData = c.ledger;
    p->freeCallback = free_counted_packet;
    // One reference per packet keeps the ledger alive for the free callback even after the link
    // has released its own.
    ++c.ledger->refs;
    c.ledger->in_use += payload.size();
    c.queue.push_back(p);
    queued_bytes_ += payload.size();
    return Enqueue::Queued;
}

void PeerLink::hand_off(std::int64_t now_ns) {
    roll_window(now_ns);
    // Unused credit is not saved up, but debt carries over: with a budget of 1000, sending 1500
    // leaves -500, so the next call starts with 500.
    credit_ = std::min(credit_ + send_budget_, send_budget_);
    const std::size_t n = channels_.size();
    bool progress = true;
    while (credit_ > 0 && progress) {
        progress = false;
        for (std::size_t k = 0; k < n && credit_ > 0; ++k) {
            Channel& c = channels_[(next_channel_ + k) % n];
            if (c.queue.empty()) continue;
            ENetPacket* p = c.queue.front();
            c.queue.pop_front();
            // Read before the send, because the packet may no longer exist afterwards.
            const std::size_t size = p->dataLength;
            queued_bytes_ -= size;
            credit_ -= static_cast<std::int64_t>(size);
            bytes_sent_ += size;
            window_sent_ += size;
            // ENet takes ownership only on success; destroying a refused packet returns its bytes
            // to the ledger, while the credit stays spent.
            if (enet_peer_send(peer_, c.config.id, p) < 0) enet_packet_destroy(p);
            progress = true;
        }
    }
    // Each call starts one channel later, so a tight budget does not favour the same channel every
    // time.
    if (n > 0) next_channel_ = (next_channel_ + 1) % n;
}

void PeerLink::count_received(std::size_t bytes, std::int64_t now_ns) {
    roll_window(now_ns);
    bytes_received_ += bytes;
    window_received_ += bytes;
}

std::size_t PeerLink::memory_in_use(std::uint8_t channel) const {
    return channel < channels_.size() ? channels_[channel].ledger->in_use : 0;
}

void PeerLink::roll_window(std::int64_t now_ns) {
    // Rates change only when a window closes: 5000 bytes over 1.25 s read as 4000 per second until
    // the next close.
    const std::int64_t elapsed = now_ns - window_start_ns_;
    if (elapsed < WINDOW_NS) return;
    const double seconds = static_cast<double>(elapsed) / 1e9;
    // A window that saw no update at all (an idle second) reads as zero, not as the last rate.
    sent_rate_ = elapsed < 2 * WINDOW_NS ? static_cast<double>(window_sent_) / seconds : 0.0;
    received_rate_ = elapsed < 2 * WINDOW_NS ? static_cast<double>(window_received_) / seconds : 0.0;
    window_sent_ = 0;
    window_received_ = 0;
    window_start_ns_ = now_ns;
}

PeerStats PeerLink::stats(std::int64_t now_ns) {
    // Rolling here lets the rates of a silent link fall to zero without any traffic.
    roll_window(now_ns);
    PeerStats s;
    s.rtt_ms = static_cast<double>(peer_->roundTripTime);
    s.packet_loss = static_cast<double>(peer_->packetLoss) / static_cast<double>(ENET_PEER_PACKET_LOSS_SCALE);
    s.sent_bytes_per_sec = sent_rate_;
    s.received_bytes_per_sec = received_rate_;
    s.bytes_sent = bytes_sent_;
    s.bytes_received = bytes_received_;
    s.unreliable_dropped = dropped_;
    return s;
}

}  // namespace game::net::detail
