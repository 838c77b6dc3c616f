#pragma once
// The channel lists of both directions. The layer's own channels come first; every registered
// message then gets the next channel of its direction.
#include <cstdint>
#include <vector>

#include "game/net/config.hpp"

namespace game::replication {

using net::ChannelKind;

// The layer's own server-to-client channels.
struct ServerChannel {
    static constexpr std::uint8_t Updates = 0;           // spawns, insertions, removals, despawns
    static constexpr std::uint8_t Mutations = 1;         // changed values, acknowledged
    static constexpr std::uint8_t ProtocolMismatch = 2;  // the notice before a refusal
};

// The layer's own client-to-server channels.
struct ClientChannel {
    static constexpr std::uint8_t Acks = 0;
    static constexpr std::uint8_t ProtocolHash = 1;
};

// Resource.
struct ChannelRegistry {
    std::vector<ChannelKind> server{ChannelKind::ReliableOrdered, ChannelKind::Unreliable, ChannelKind::Unreliable};
    std::vector<ChannelKind> client{ChannelKind::ReliableOrdered, ChannelKind::ReliableOrdered};

    // Fatal past the transport's one-byte channel numbers.
    std::uint8_t create_server_channel(ChannelKind kind);
    std::uint8_t create_client_channel(ChannelKind kind);
};

}  // namespace game::replication
