#pragma once
// A server world small enough for the message handlers: the protocol's messages, ServerStats,
// a real-time clock the test moves by hand, and sessions made directly.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/messages.hpp"
#include "engine/time.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/players/server_stats.hpp"
#include "server/tests/session_parts.hpp"

namespace server_test {

// Everything the server sent of one kind, collected after each update.
template <typename T>
struct Outbox {
    engine::MessageCursor cursor = 0;
    std::vector<game::replication::ToClients<T>> sent;

    void collect(engine::World& world) {
        for (const auto& m : world.resource<engine::Messages<game::replication::ToClients<T>>>().read(cursor)) {
            sent.push_back(m);
        }
    }
    std::vector<T> to(engine::Entity client) const {
        std::vector<T> out;
        for (const auto& m : sent) {
            if (m.mode.includes(client)) out.push_back(m.message);
        }
        return out;
    }
};

// Records every line down to debug level while it lives.
class DebugLog {
public:
    DebugLog() : before_(engine::log::current_filter()) { engine::log::set_filter(engine::log::Filter(engine::log::Level::Debug)); }
    ~DebugLog() { engine::log::set_filter(before_); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    std::vector<std::string> texts() const { return capture_.texts(); }
    bool has(std::string_view text) const {
        for (const auto& t : texts()) {
            if (t.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    engine::log::Filter before_;
    engine::log::Capture capture_;
};

class SessionWorld {
public:
    SessionWorld() {
        app.add_plugin(game::replication::ReplicationPlugins{});
        app.add_plugin(game::protocol::SharedPlugin{});
        app.insert_resource(server::players::ServerStats{});
        app.insert_resource(engine::RealTime(engine::Instant{}));
        require_session_parts(world());
    }

    engine::World& world() { return app.world(); }

    // A client with a session and a player entity carrying `player_id`.
    engine::Entity join(std::uint32_t player_id) {
        const engine::Entity player =
            world().spawn(game::protocol::PlayerId{player_id}, game::protocol::PlayerState{});
        server::players::ClientSession session;
        session.player = player;
        return world().spawn(game::replication::AuthorizedClient{}, std::move(session));
    }
    SessionParts session(engine::Entity client) { return parts_of(world(), client); }

    template <typename T>
    void receive(engine::Entity client, T message) {
        world().send(game::replication::FromClient<T>{client, std::move(message)});
    }

    void advance(std::chrono::nanoseconds d) { world().resource_mut<engine::RealTime>().advance(d); }

    void update() {
        app.update();
        chat.collect(world());
    }

    // The texts of the chat lines the client was sent.
    std::vector<std::string> lines_to(engine::Entity client) const {
        std::vector<std::string> out;
        for (const auto& m : chat.to(client)) out.push_back(m.text);
        return out;
    }

    engine::App app;
    Outbox<game::protocol::chat::ChatMsg> chat;
};

}  // namespace server_test
