/*
 * Builds a server app and drives it by hand. One shared instant is the app's whole clock: the
 * harness moves it and the app reads it, so no time passes between steps. A step moves the clock,
 * updates the app, then lets the recorders read what was sent. Connections are events pushed into
 * the replication server and received at once, outside a frame.
 */
#include "server/testing/server_harness.hpp"

#include <utility>

#include "game/replication/server.hpp"
#include "server/app.hpp"
#include "server/slowdown/slowdown.hpp"

namespace server::testing {

options::ServerConfig harness_config() {
    options::ServerConfig config = options::default_server_config();
    config.world.reset();
    config.worldgen = game::cli::WorldgenKind::Flat;
    // Any free port; tests that run side by side must not meet on a fixed status port.
    config.bind = game::net::SocketAddr::v4(127, 0, 0, 1, 0);
    config.status.kind = options::StatusPort::Kind::Off;
    return config;
}

base::Result<ServerHarness> ServerHarness::start(HarnessOptions options) {
    auto now = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());
    // The callback shares ownership of the instant, so the clock keeps reading the same one when
    // the harness is moved.
    engine::Clock clock{[now] { return *now; }};
    auto app = build_app(std::move(options.config), options.with_net, options.with_log, std::move(clock));
    if (!app) return std::unexpected(app.error());
    const bool stands_in = !options.with_net;
    if (stands_in) (*app)->world().resource_mut<game::replication::ReplicationServer>().running = true;
    // The machine's memory is shared with whatever runs beside the tests: read from it, a busy
    // host would put a low memory notice in a test's chat.
    (*app)->world().resource_mut<slowdown::HostRam>().override_load = 0;
    return ServerHarness(std::move(*app), std::move(now), stands_in);
}

ServerHarness::ServerHarness(std::unique_ptr<engine::App> app, std::shared_ptr<engine::Instant> now, bool stands_in)
    : app_(std::move(app)), now_(std::move(now)), stands_in_for_transport_(stands_in) {}

ServerHarness::~ServerHarness() = default;

void ServerHarness::step(std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        advance_clock(world().resource<engine::FixedTime>().timestep());
        app_->update();
        after_frame();
    }
}

void ServerHarness::advance_clock(engine::Duration by) { *now_ += by; }

void ServerHarness::after_frame() {
    for (auto& [type, recorder] : recorders_) recorder->collect(world());
    if (stands_in_for_transport_) {
        // With no transport to take them, these would pile up from frame to frame.
        auto& srv = world().resource_mut<game::replication::ReplicationServer>();
        srv.outgoing.clear();
        srv.disconnects.clear();
    }
}

engine::Entity ServerHarness::connect_client() {
    using game::replication::ReplicationServer;
    const std::uint64_t id = next_client_id_++;
    ReplicationServer::Event connected;
    connected.kind = ReplicationServer::Event::Kind::Connected;
    connected.client = id;
    // Client 1 gets port 40001 and client 20000 gets 40000: the ports stay within 40000 to 59999,
    // fit 16 bits and repeat only after 20000 clients.
    connected.address = game::net::SocketAddr::v4(127, 0, 0, 1, static_cast<std::uint16_t>(40000 + id % 20000));
    world().resource_mut<ReplicationServer>().events.push_back(connected);
    // Received right away, because the lookup by id below needs the entity this makes.
    game::replication::server_receive(world());
    const engine::Entity client = world().resource<ReplicationServer>().client_entity(id);
    // No real client is there to pass the protocol check, so its result is inserted by hand.
    world().insert(client, game::replication::AuthorizedClient{});
    return client;
}

void ServerHarness::disconnect_client(engine::Entity client) {
    using game::replication::ReplicationServer;
    const auto* connected = world().get<game::replication::ConnectedClient>(client);
    // An entity without a ConnectedClient is ignored, as there is no id to put into the event.
    if (!connected) return;
    ReplicationServer::Event gone;
    gone.kind = ReplicationServer::Event::Kind::Disconnected;
    gone.client = connected->id;
    world().resource_mut<ReplicationServer>().events.push_back(gone);
    game::replication::server_receive(world());
}

std::vector<std::string_view> ServerHarness::order(engine::ScheduleLabel schedule) {
    return app_->schedule(schedule).order();
}

}  // namespace server::testing
