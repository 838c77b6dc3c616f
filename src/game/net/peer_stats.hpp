#pragma once
// What one connection reports about itself, and where the transport writes its log lines.
#include <cstdint>
#include <functional>
#include <string_view>

namespace game::net {

struct PeerStats {
    double rtt_ms = 0.0;       // smoothed round trip of reliable packets
    double packet_loss = 0.0;  // share of reliable packets lost, 0..1
    double sent_bytes_per_sec = 0.0;      // payload handed to the transport, over the last second
    double received_bytes_per_sec = 0.0;  // payload received, over the last second
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t unreliable_dropped = 0;  // messages refused for a full channel budget
};

// One line per event, beginning with "net: ". The owner decides the level and destination.
using LogSink = std::function<void(std::string_view line)>;

}  // namespace game::net
