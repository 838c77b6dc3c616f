#pragma once
// What both programs register with the replication layer, in one fixed order: the seven
// replicated components, then the twenty messages, then the program values of the hash.
#include <optional>
#include <span>
#include <string_view>

#include "engine/app.hpp"
#include "game/net/config.hpp"
#include "game/protocol_hash.hpp"
#include "game/replication/rules.hpp"

namespace game::protocol {

struct Registration {
    enum class Kind : std::uint8_t { Component, ClientMessage, ServerMessage };

    Kind kind = Kind::Component;
    std::string_view type_path;
    net::ChannelKind channel = net::ChannelKind::ReliableOrdered;  // messages
    std::optional<replication::ReplicationMode> mode;             // components; none takes the default
    void (*add)(engine::App& app, const Registration& self) = nullptr;
};

// The 27 registrations in protocol order.
std::span<const Registration> protocol_registrations();

// Registers each entry in order (server messages are marked independent at once), then appends
// the program values. Fatal unless the replication plugins were added first.
void register_protocol(engine::App& app, std::span<const Registration> registrations, const ProgramValues& values);

struct SharedPlugin {
    std::string_view name() const { return "game::SharedPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace game::protocol
