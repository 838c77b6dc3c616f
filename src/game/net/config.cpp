/*
 * Builds a connection's channel lists from two ordered lists of channel kinds, one per direction.
 * A kind's position becomes its channel id, so both ends must pass the same kinds in the same
 * order to agree on what an id means. A list that is too long ends the build with an error instead
 * of a partial configuration.
 */
#include "game/net/config.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace game::net {

std::string_view channel_kind_name(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Unreliable: return "unreliable";
        case ChannelKind::ReliableUnordered: return "reliable unordered";
        case ChannelKind::ReliableOrdered: return "reliable ordered";
    }
    return "unknown";
}

// The longer direction decides: 3 server and 5 client channels give 5, two empty lists give 1.
std::size_t ConnectionConfig::transport_channel_count() const {
    // The handshake rides channel 0, so there is always at least one.
    return std::max<std::size_t>({1, server_channels.size(), client_channels.size()});
}

namespace {

base::Result<std::vector<ChannelConfig>> channel_list(std::span<const ChannelKind> kinds, std::string_view direction) {
    // Checked before the loop so that the cast of the index to one byte cannot wrap: 255 kinds get
    // ids 0 to 254.
    if (kinds.size() > MAX_CHANNELS) {
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("{} {} channels, more than {}", kinds.size(),
                                                                   direction, MAX_CHANNELS));
    }
    std::vector<ChannelConfig> out;
    out.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        out.push_back(ChannelConfig{static_cast<std::uint8_t>(i), SERVER_CHANNEL_MEMORY, kinds[i]});
    }
    return out;
}

}  // namespace

base::Result<ConnectionConfig> make_connection_config(std::span<const ChannelKind> server_kinds,
                                                      std::span<const ChannelKind> client_kinds) {
    auto client = channel_list(client_kinds, "client-to-server");
    if (!client) return std::unexpected(client.error());
    for (auto& c : *client) c.memory_budget = CLIENT_CHANNEL_MEMORY;
    auto server = channel_list(server_kinds, "server-to-client");
    if (!server) return std::unexpected(server.error());
    ConnectionConfig config;
    config.send_budget = DEFAULT_SEND_BUDGET;
    config.server_channels = std::move(*server);
    config.client_channels = std::move(*client);
    return config;
}

}  // namespace game::net
