#pragma once
// A newly authorised connection becomes a player: a number, a replicated
// player entity at the spawn point, a ClientSession on the connection, the
// Welcome and, when every player is an admin, the AdminStatus. Leaving: the session's
// removal hooks clean up, and what they hand to the departed parts is freed over the next ticks.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "game/protocol/wire.hpp"

namespace server::players {

// The name of the system this header's code adds; every client message handler runs after it,
// so that a message sent in a client's first frame finds its session.
inline constexpr std::string_view JOIN_NEW_CLIENTS = "server::join_new_clients";

// The join system, the counters it draws from, the message gate's counters, the removal hook
// that takes the player with its session and the departed parts with their system.
struct JoinPlugin {
    std::string_view name() const { return "server::players::JoinPlugin"; }
    void build(engine::App& app) const;
};

// Joins since the server started; numbers are never reused.
struct PlayerCounter {
    std::uint32_t value = 0;
};

// Where players appear.
struct SpawnPoint {
    game::protocol::Vec3 pos;
};

// The largest view radius setting granted, clamped to 2..=12.
std::uint8_t granted_view_radius(std::uint8_t setting);

// Needs ServerConfig, PlayerCounter, SpawnPoint and SimTick; returns the player entity.
engine::Entity on_client_join(engine::World& world, engine::Entity client);

// Joins every client authorised since its last run (the app's track_client_connections).
void join_new_clients(engine::World& world);

}  // namespace server::players
