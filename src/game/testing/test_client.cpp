#include "game/testing/test_client.hpp"

#include "game/client_net_plugin.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/shared.hpp"
#include "game/server_net_plugin.hpp"

namespace game::testing {
namespace {

template <typename T>
void collect(engine::App& app, std::string name) {
    app.init_resource<Inbox<T>>();
    app.add_systems(engine::Update, engine::system(std::move(name), [](engine::World& w) {
                        auto& inbox = w.resource_mut<Inbox<T>>();
                        for (const T& m : w.read<T>()) inbox.items.push_back(m);
                    }));
}

void build(engine::App& app, std::span<const protocol::Registration> registrations,
           const protocol::ProgramValues& values) {
    app.add_plugin(replication::ReplicationPlugins{});
    protocol::register_protocol(app, registrations, values);
    app.add_plugin(net::NetClientPlugin{});
    net::add_client_transport_systems(app.world());
    using namespace protocol;
    collect<world_msg::WorldMsg>(app, "test_client::world_msg");
    collect<chat::ChatMsg>(app, "test_client::chat_msg");
    collect<AdminStatus>(app, "test_client::admin_status");
    collect<fx::FxBatch>(app, "test_client::fx_batch");
    collect<lod::LodMsg>(app, "test_client::lod_msg");
    collect<players::PlayerList>(app, "test_client::player_list");
    collect<players::PlayerPings>(app, "test_client::player_pings");
    collect<far_fires::FarFires>(app, "test_client::far_fires");
    collect<weather::WeatherMsg>(app, "test_client::weather_msg");
    collect<weather::Strike>(app, "test_client::strike");
    if (auto ready = app.prepare(); !ready) engine::fatal(ready.error().message);
}

}  // namespace

TestClient::TestClient() : TestClient(protocol::protocol_registrations(), protocol::builtin_program_values()) {}

TestClient::TestClient(std::span<const protocol::Registration> registrations, const protocol::ProgramValues& values) {
    build(app_, registrations, values);
}

base::Status TestClient::connect(const net::SocketAddr& server, std::uint64_t client_id,
                                 std::optional<net::SocketAddr> local) {
    return net::start_client_transport(app_.world(), server, client_id, local);
}

void TestClient::update() { app_.update(); }

void TestClient::request_exit() { app_.world().send(engine::AppExit::success()); }

replication::ClientState TestClient::state() const {
    const auto* rc = app_.world().get_resource<replication::ReplicationClient>();
    return rc != nullptr ? rc->status : replication::ClientState::Disconnected;
}

net::DisconnectReason TestClient::disconnect_reason() const {
    const auto* rc = app_.world().get_resource<replication::ReplicationClient>();
    return rc != nullptr ? rc->reason : net::DisconnectReason::TimedOut;
}

std::uint64_t TestClient::protocol_hash() const { return replication::protocol_hash(app_.world()); }

engine::Entity TestClient::entity_of(engine::Entity server_entity) const {
    return app_.world().resource<replication::ServerEntityMap>().client_entity(server_entity);
}

}  // namespace game::testing
