#include "server/players/gate.hpp"

#include <string>

#include "engine/log.hpp"
#include "engine/time.hpp"

namespace server::players {

namespace {

constexpr std::string_view TARGET = "server::players";

std::string sender_text(engine::Entity client) {
    return is_server_itself(client) ? std::string("Server") : engine::to_string(client);
}

// A connection that leaves with messages on their way is counted after its leave, so the ids
// of those gone fill the table as players come and go: at the cap they give up their room to a
// new sender rather than keep every later one out.
void make_room_for(const engine::World& world, ServerStats& stats, engine::Entity client) {
    auto& table = stats.unauthorized_by_client;
    if (is_server_itself(client) || table.size() < MAX_UNAUTHORIZED_SENDERS || table.contains(client_id_bits(client))) return;
    std::erase_if(table, [&](const auto& entry) {
        const engine::Entity sender{static_cast<std::uint32_t>(entry.first), static_cast<std::uint32_t>(entry.first >> 32)};
        return !world.is_alive(sender);
    });
}

}  // namespace

std::string_view unauthorized_noun(ClientMessageKind kind) {
    switch (kind) {
        case ClientMessageKind::Input: return "input";
        case ClientMessageKind::Settings: return "settings";
        case ClientMessageKind::ChunkAck: return "chunk ack";
        case ClientMessageKind::PlayerName: return "player name";
        case ClientMessageKind::Edit: return "edit";
        case ClientMessageKind::Chat: return "chat";
        case ClientMessageKind::TpaRequest: return "tpa request";
        case ClientMessageKind::TopsRequest: return "tops request";
        case ClientMessageKind::AdminAuth: return "admin auth";
        case ClientMessageKind::AdminCommand: return "admin command";
    }
    return "message";
}

void count_client_message(ServerStats& stats, engine::Entity client) {
    ++stats.unauthorized_messages;
    if (is_server_itself(client)) return;
    const std::uint64_t id = client_id_bits(client);
    auto it = stats.unauthorized_by_client.find(id);
    if (it != stats.unauthorized_by_client.end()) {
        ++it->second;
    } else if (stats.unauthorized_by_client.size() < MAX_UNAUTHORIZED_SENDERS) {
        stats.unauthorized_by_client.emplace(id, 1u);
    }
}

ClientSession* sender_session(engine::World& world, engine::Entity client, ClientMessageKind kind) {
    // get_mut answers null for a despawned entity, a reused row and a connection without a
    // session alike.
    if (ClientSession* session = is_server_itself(client) ? nullptr : world.get_mut<ClientSession>(client)) {
        return session;
    }
    ServerStats& stats = world.resource_mut<ServerStats>();
    make_room_for(world, stats, client);
    count_client_message(stats, client);
    engine::log::debug(TARGET, "{} from unauthorized client {} ignored", unauthorized_noun(kind),
                       sender_text(client));
    return nullptr;
}

BucketTime elapsed_now(const engine::World& world) {
    return BucketTime::from(world.resource<engine::RealTime>().elapsed);
}

}  // namespace server::players
