/*
 * Turns each newly authorised connection into a numbered player and registers the systems, hooks
 * and resources around that. The join system collects the new clients and then joins them one by
 * one: each join raises the counter, queues the player entity and its session as commands, and
 * sends the Welcome to that client alone. ServerConfig and SimTick are read at each join but are
 * not created here, so they must exist before the first client arrives.
 */
#include "server/players/join.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/status.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "game/replication/sets.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/departed_parts.hpp"
#include "server/players/server_stats.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/world_rules.hpp"

namespace server::players {

namespace {

constexpr std::string_view TARGET = "server::join";

}  // namespace

// A setting of 0 grants 2 and one of 40 grants 12; the overload that takes a client's request uses
// this result as its ceiling.
std::uint8_t granted_view_radius(std::uint8_t setting) { return std::clamp<std::uint8_t>(setting, 2, 12); }

engine::Entity on_client_join(engine::World& world, engine::Entity client) {
    using namespace game::protocol;
    using game::protocol::world_msg::Welcome;
    using game::protocol::world_msg::WorldMsg;
    const options::ServerConfig& config = world.resource<options::ServerConfig>();
    // Raised before it is read, so the first player is number 1.
    const std::uint32_t n = ++world.resource_mut<PlayerCounter>().value;
    // Read anew at each join, so moving the spawn point affects only players who join afterwards.
    const Vec3 spawn = world.resource<SpawnPoint>().pos;

    PlayerState state;
    state.pos = spawn;
    // The entity's id is known at once although the spawn is only queued, which lets the session
    // below refer to it.
    const engine::Entity player = world.commands().spawn(game::replication::Replicated{}, PlayerId{n}, state);
    // Queued after the player, so the session's hooks find the player's id.
    world.commands().entity(client).insert(ClientSession{player});

    game::status::StatusSettings settings{config.server_name, config.motd, config.worldgen, config.max_clients};
    Welcome welcome;
    welcome.player_id = n;
    welcome.spawn = spawn;
    // This is the server's ceiling, not the client's own radius, which is settled when its
    // ClientSettings arrive.
    welcome.view_radius = granted_view_radius(config.max_view_radius);
    welcome.tick = static_cast<std::uint32_t>(world.resource<runtime::SimTick>().value);
    welcome.status = game::status::build_server_status(settings, 0);
    // A world opened without its record (the tests' bare apps) has no cloud seed of its own.
    if (const auto* seed = world.get_resource<CloudSeed>()) welcome.cloud_seed = seed->value;
    const auto to_this = game::replication::SendMode::direct(client);
    world.send(game::replication::ToClients<WorldMsg>{to_this, WorldMsg{welcome}});
    if (!config.admin_token_only) world.send(game::replication::ToClients<AdminStatus>{to_this, AdminStatus{true}});

    engine::log::info(TARGET, "client {} joined as player {}", client, n);
    return player;
}

void join_new_clients(engine::World& world) {
    // Joining changes the world, so the clients are collected first and joined once the query has
    // finished.
    std::vector<engine::Entity> joined;
    world.query<const game::replication::AuthorizedClient>().added<game::replication::AuthorizedClient>().each(
        [&](engine::Entity e, const game::replication::AuthorizedClient&) { joined.push_back(e); });
    for (engine::Entity e : joined) on_client_join(world, e);
}

}  // namespace server::players

namespace server::players {

void JoinPlugin::build(engine::App& app) const {
    app.init_resource<PlayerCounter>();
    app.init_resource<ServerStats>();
    app.init_resource<SpawnPoint>();
    app.add_systems(engine::PreUpdate, engine::system(std::string(JOIN_NEW_CLIENTS), join_new_clients)
                                           .after(game::replication::ServerSet::Receive));
    // A departed player goes with its session.
    app.world().on_remove<ClientSession>(despawn_player_on_leave);
    // The sessions' large containers are freed over the ticks after a departure.
    app.init_resource<DepartedParts>();
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FREE_DEPARTED_PARTS), free_departed_parts));
}

}  // namespace server::players
