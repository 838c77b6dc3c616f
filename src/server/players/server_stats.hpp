#pragma once
// Server-wide counters of client traffic.
#include <cstdint>
#include <unordered_map>

namespace server::players {

// Senders tracked one by one; past this, once the senders that left gave up their room, churning
// connections only add to the total.
inline constexpr std::size_t MAX_UNAUTHORIZED_SENDERS = 4096;

struct ServerStats {
    // Messages from senders without a session, by sender id (see client_id_bits); wraps.
    std::unordered_map<std::uint64_t, std::uint32_t> unauthorized_by_client;
    std::uint32_t unauthorized_messages = 0;  // wraps
};

}  // namespace server::players
