#pragma once
// A bare world with the protocol's messages and the players' resources, for calling the
// session handlers one by one, and a log capture that sees their debug lines.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/server_stats.hpp"
#include "server/tests/session_parts.hpp"

namespace players_test {

struct PlayersFixture {
    engine::App app;

    PlayersFixture() {
        app.add_plugin(game::replication::ReplicationPlugins{});
        app.add_plugin(game::protocol::SharedPlugin{});
        app.insert_resource(server::players::ServerStats{});
        app.insert_resource(server::options::ServerConfig{});
        server_test::require_session_parts(world());
    }

    engine::World& world() { return app.world(); }
    server::players::ServerStats& stats() { return world().resource_mut<server::players::ServerStats>(); }

    // An authorised connection with a session whose player carries this id.
    engine::Entity join(std::uint32_t player_id) {
        const engine::Entity player = world().spawn(game::protocol::PlayerId{player_id});
        return join_with(player);
    }
    engine::Entity join_with(engine::Entity player) {
        const engine::Entity client = world().spawn(game::replication::AuthorizedClient{});
        world().insert(client, server::players::ClientSession{player});
        session(client).admin.admin = true;  // under the policy "all"
        return client;
    }
    server_test::SessionParts session(engine::Entity client) { return server_test::parts_of(world(), client); }

    template <typename T>
    void from(engine::Entity client, T message) {
        world().send(game::replication::FromClient<T>{client, std::move(message)});
    }
    // What was sent to clients since the last call.
    template <typename T>
    std::vector<game::replication::ToClients<T>> sent() {
        std::vector<game::replication::ToClients<T>> out;
        for (const auto& m : world().read<game::replication::ToClients<T>>()) out.push_back(m);
        return out;
    }
};

// Captures every line down to debug level while it lives.
class DebugLog {
public:
    DebugLog() : previous_(engine::log::current_filter()) {
        engine::log::set_filter(engine::log::Filter(engine::log::Level::Debug));
    }
    ~DebugLog() { engine::log::set_filter(previous_); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    std::size_t count(const std::string& text) const {
        const auto texts = capture_.texts();
        return static_cast<std::size_t>(
            std::ranges::count_if(texts, [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }

private:
    engine::log::Filter previous_;
    engine::log::Capture capture_;
};

}  // namespace players_test
