/*
 * Wires the UDP status port into the app. Building the plugin creates an empty StatusState, a
 * Startup system tries to fill it, and a PreUpdate system serves the port it holds. The metrics
 * section reads the same state, so a server that got no port keeps the same systems and section,
 * with nothing to serve.
 */
#include "server/status/status_plugin.hpp"

#include <string>
#include <algorithm>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "game/protocol/status.hpp"
#include "game/replication/server.hpp"
#include "game/server_net_plugin.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/sections/sections.hpp"

namespace server::status {

namespace {

// The status port by --status; none when there is to be no port.
std::optional<std::uint16_t> status_port_number(const options::StatusPort& option, std::uint16_t game_port) {
    switch (option.kind) {
        case options::StatusPort::Kind::Off: return std::nullopt;
        case options::StatusPort::Kind::Port: return option.port;
        case options::StatusPort::Kind::Default: return default_status_port(game_port);
    }
    return std::nullopt;
}

}  // namespace

void status_startup(engine::World& world) {
    const options::ServerConfig& config = world.resource<options::ServerConfig>();
    const auto* listen = world.get_resource<game::net::ListenAddr>();
    // The default status port follows this address: a ListenAddr on port 27000 gives status port
    // 27001, whatever port config.bind names.
    const game::net::SocketAddr game_addr = listen ? listen->addr : config.bind;
    const auto port = status_port_number(config.status, game_addr.port);
    if (!port) return;
    // The transport speaks IPv4 only, so the game address is IPv4 here.
    platform::Ipv4Endpoint address{{game_addr.ip[0], game_addr.ip[1], game_addr.ip[2], game_addr.ip[3]}, *port};
    // The player count of 0 below is never sent, because the first serve call puts in the current
    // count before it answers anything.
    const game::status::StatusSettings settings{config.server_name, config.motd, config.worldgen, config.max_clients};
    world.resource_mut<StatusState>().port =
        StatusPort::open(address, game::status::build_server_status(settings, 0), players::elapsed_now(world));
}

void status_responder(engine::World& world) {
    auto& state = world.resource_mut<StatusState>();
    if (!state.port) return;
    // A session counts only once its entity also has AuthorizedClient, so clients still being
    // admitted are left out.
    const std::size_t admitted =
        world.query<const game::replication::AuthorizedClient, const players::ClientSession>().count();
    state.port->serve(players::elapsed_now(world), game::status::saturate_u16(admitted));
}

base::json::Value status_metrics_section(const engine::World& world) {
    const auto* state = world.get_resource<StatusState>();
    return status_counters_json(state && state->port ? state->port->counters() : StatusCounters{});
}

void StatusPlugin::build(engine::App& app) const {
    // Both systems fetch StatusState with resource_mut, so it has to exist before either runs.
    app.init_resource<StatusState>();
    app.add_systems(engine::Startup, engine::system(std::string(STATUS_STARTUP), status_startup));
    app.add_systems(engine::PreUpdate, engine::system(std::string(STATUS_RESPONDER), status_responder));
    sections::add_report_section(app, "status", status_metrics_section);
}

}  // namespace server::status
