/*
 * Assembles a windowless client from plugins and starts its transport; build_headless_client has
 * to run before connect_headless_client, which works on the world it prepared.
 */
#include "client/net/headless_client.hpp"

#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/client_net/plugin.hpp"
#include "game/client_net_plugin.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"

namespace client::net {

void build_headless_client(engine::App& app, const game::client_net::ClientNetConfig& config) {
    // VirtualTime is taken as the sign that the base plugins are in, so an app that has it does
    // not get them twice.
    if (!app.world().has_resource<engine::VirtualTime>()) app.add_plugin(engine::MinimalPlugins{});
    app.add_plugin(game::replication::ReplicationPlugins{});
    app.add_plugin(game::protocol::SharedPlugin{});
    app.add_plugin(game::client_net::ClientNetPlugin{});
    app.insert_resource(config);
    app.add_plugin(game::net::NetClientPlugin{});
    game::net::add_client_transport_systems(app.world());
}

base::Status connect_headless_client(engine::App& app, const game::net::SocketAddr& server, std::uint64_t client_id) {
    return game::net::start_client_transport(app.world(), server, client_id);
}

}  // namespace client::net
