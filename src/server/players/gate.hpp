#pragma once
// The gate every client message passes before its handler acts: the sender
// must own a live ClientSession. Messages from anyone else are counted in
// ServerStats, logged at debug level and dropped without reply.
//
//     for (const auto& m : world.read<FromClient<ChatSend>>()) {
//         ChatSession* chat = sender_part<ChatSession>(world, m.client, ClientMessageKind::Chat);
//         if (chat == nullptr) continue;
//         ...
//     }
#include <cstdint>
#include <string_view>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/players/client_session.hpp"
#include "server/players/rate_bucket.hpp"
#include "server/players/server_stats.hpp"

namespace server::players {

enum class ClientMessageKind : std::uint8_t {
    Input,
    Settings,
    ChunkAck,
    PlayerName,
    Edit,
    Chat,
    TpaRequest,
    TopsRequest,
    AdminAuth,
    AdminCommand,
};

// What the kind is called in the line "{} from unauthorized client {} ignored".
std::string_view unauthorized_noun(ClientMessageKind kind);

// Messages the server hands itself carry no client entity.
constexpr bool is_server_itself(engine::Entity client) { return client.is_none(); }

// The sender's id as ServerStats keys it: generation above, row below.
constexpr std::uint64_t client_id_bits(engine::Entity client) {
    return (std::uint64_t{client.generation} << 32) | client.index;
}

// Counts one message from a sender without a session.
void count_client_message(ServerStats& stats, engine::Entity client);

// The sender's session, or null after counting and logging the message. Needs ServerStats.
ClientSession* sender_session(engine::World& world, engine::Entity client, ClientMessageKind kind);

// The sender's part of its session that the feature T keeps, or null as for sender_session.
template <typename T>
T* sender_part(engine::World& world, engine::Entity client, ClientMessageKind kind) {
    return sender_session(world, client, kind) != nullptr ? world.get_mut<T>(client) : nullptr;
}

// The server's real time since start-up, the clock every session bucket is charged against.
BucketTime elapsed_now(const engine::World& world);

}  // namespace server::players
