/*
 * Prices messages in budget units and decides whether a client may be sent more.
 */
#include "server/streaming/stream_budget.hpp"

#include <algorithm>
#include <cstdint>

namespace server::streaming {

std::int64_t packet_cost(std::uint64_t bytes) {
    // Rounds up, at least one packet: 1200 bytes cost (39 + 1200) * 64 = 79,296 units, 1201 bytes
    // (78 + 1201) * 64 = 81,856.
    const std::uint64_t packets = std::max<std::uint64_t>((bytes + PACKET_BYTES - 1) / PACKET_BYTES, 1);
    const std::uint64_t total = packets * PACKET_OVERHEAD + bytes;
    constexpr std::uint64_t MAX_BYTES = static_cast<std::uint64_t>(INT64_MAX / UNITS_PER_BYTE);
    return static_cast<std::int64_t>(std::min(total, MAX_BYTES)) * UNITS_PER_BYTE;
}

bool window_open(const StreamSession& s) {
    // Both limits are inclusive.
    return s.in_flight.size() <= WINDOW_FRAMES && s.in_flight_bytes <= WINDOW_BYTES;
}

bool budgets_positive(const StreamSession& s, std::int64_t global) { return s.send_budget > 0 && global > 0; }

}  // namespace server::streaming
