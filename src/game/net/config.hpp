#pragma once
// The fixed transport values and the per-channel configuration both programs share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace game::net {

inline constexpr std::uint64_t PROTOCOL_ID = 0x545A494E54000000ULL;
inline constexpr std::size_t MAX_CLIENTS = 64;

inline constexpr std::size_t SERVER_CHANNEL_MEMORY = 5242880;
inline constexpr std::size_t CLIENT_CHANNEL_MEMORY = 65536;
inline constexpr std::size_t DEFAULT_SEND_BUDGET = 60000;
// The transport numbers channels with one byte.
inline constexpr std::size_t MAX_CHANNELS = 255;

// The largest UDP payload either end sends. ENet's own 1400 bytes make 1428- and 1448-byte IP
// packets, which a path narrower than that (a tunnel, an IPv6 link at its 1280 minimum) has to
// fragment, and many paths lose fragments for good: a reliable message split that way was sent
// again until the peer timed out. 1200 bytes fit every IPv6 path and every sane IPv4 one
// whole.
inline constexpr std::uint32_t MAX_DATAGRAM_BYTES = 1200;
// The largest message that crosses in one datagram: ENet cuts a longer one, of any kind, into
// fragments, and an unreliable one is lost with any of them. It is the datagram less ENet's
// header and the fragment command, which it measures every message against.
inline constexpr std::size_t MAX_WHOLE_MESSAGE_BYTES = MAX_DATAGRAM_BYTES - 28;

enum class ChannelKind : std::uint8_t { Unreliable, ReliableUnordered, ReliableOrdered };

std::string_view channel_kind_name(ChannelKind kind);

// Reliable kinds are resent by the transport's adaptive timer (from the measured round trip),
// not after a fixed time.
struct ChannelConfig {
    std::uint8_t id = 0;
    std::size_t memory_budget = SERVER_CHANNEL_MEMORY;
    ChannelKind kind = ChannelKind::ReliableOrdered;

    friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};

struct ConnectionConfig {
    std::size_t send_budget = DEFAULT_SEND_BUDGET;  // bytes of new payload per connection per update
    std::vector<ChannelConfig> server_channels;     // server to client
    std::vector<ChannelConfig> client_channels;     // client to server

    // Logical channel i of either direction rides transport channel i.
    std::size_t transport_channel_count() const;
};

// Channel ids by index; every channel starts with the server-to-client budget and the
// client-to-server list is then lowered to its own. More than MAX_CHANNELS in a direction is a
// configuration error.
base::Result<ConnectionConfig> make_connection_config(std::span<const ChannelKind> server_kinds,
                                                      std::span<const ChannelKind> client_kinds);

}  // namespace game::net
