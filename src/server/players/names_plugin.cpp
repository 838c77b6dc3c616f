/*
 * Gives every session a unique name and sends the whole player list to all sessions after a
 * change. The add hook sets a default name, on_player_name lets the client replace it once, and
 * the remove hook covers departures; all three report a change through ListDirty. send_player_list
 * runs last, clears the flag and sends, so several changes before one run cost a single list.
 */
#include "server/players/names_plugin.hpp"

#include <string>
#include <algorithm>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"
#include "server/players/name_session.hpp"
#include "server/players/player_names.hpp"
#include "server/runtime/tick_order.hpp"

namespace server::players {

namespace {

constexpr std::string_view TARGET = "server::names";

using game::protocol::players::PlayerList;
using game::protocol::players::PlayerListEntry;
using game::protocol::players::PlayerName;

// Null when the session's player has no PlayerId; the default name then uses 0, and the player
// list leaves the session out.
const game::protocol::PlayerId* player_id_of(const engine::World& world, const ClientSession& session) {
    return world.get<game::protocol::PlayerId>(session.player);
}

void choose_name(engine::World& world, engine::Entity client, NameSession& session, const std::string& wanted) {
    // Judged before the flag is set. The first request uses up the one chance even when it is
    // refused, so a client that asks for "a b" keeps its default name for the rest of the session.
    const bool valid = !session.named && valid_player_name(wanted);
    session.named = true;
    if (!valid) {
        ++session.names_refused;
        engine::log::debug(TARGET, "client {}: player name refused ({} bytes)", client, wanted.size());
        return;
    }
    // The client itself is left out of the search, so asking for the name it already holds adds no
    // suffix.
    session.name = unique_player_name(world, wanted, client);
    world.resource_mut<ListDirty>().value = true;
    engine::log::debug(TARGET, "client {}: named {}", client, session.name);
}

PlayerList current_player_list(engine::World& world) {
    PlayerList list;
    world.each<const ClientSession, const NameSession>([&](const ClientSession& s, const NameSession& n) {
        if (const auto* id = player_id_of(world, s)) list.players.push_back(PlayerListEntry{id->value, n.name});
    });
    std::ranges::sort(list.players, {}, &PlayerListEntry::id);
    return list;
}

}  // namespace

void NamesPlugin::build(engine::App& app) const {
    app.insert_resource(ListDirty{});
    // The add hook looks for the NameSession on the same entity and gives no name without it.
    app.world().require<ClientSession, NameSession>();
    app.world().on_add<ClientSession>(name_session_on_add);
    app.world().on_remove<ClientSession>(mark_list_on_remove);
    // Chained in this order so that a name accepted in a run is already in the list sent by that
    // run.
    app.add_systems(engine::PreUpdate,
                    engine::chain(engine::system(std::string(ON_PLAYER_NAME), on_player_name),
                                  engine::system(std::string(SEND_PLAYER_LIST), send_player_list))
                        .after(game::replication::ServerSet::Receive)
                        .after(JOIN_NEW_CLIENTS));
}

void name_session_on_add(engine::World& world, engine::Entity connection) {
    const ClientSession* session = world.get<ClientSession>(connection);
    NameSession* name = world.get_mut<NameSession>(connection);
    if (session == nullptr || name == nullptr) return;
    const auto* id = player_id_of(world, *session);
    // Default names can clash too: if another client has chosen Player7, the player with id 7
    // becomes Player7#2.
    name->name = unique_player_name(world, fmt::format("Player{}", id ? id->value : 0u), connection);
    world.resource_mut<ListDirty>().value = true;
}

void mark_list_on_remove(engine::World& world, engine::Entity) { world.resource_mut<ListDirty>().value = true; }

void on_player_name(engine::World& world) {
    for (const auto& m : world.read<game::replication::FromClient<PlayerName>>()) {
        NameSession* session = sender_part<NameSession>(world, m.client, ClientMessageKind::PlayerName);
        if (session != nullptr) choose_name(world, m.client, *session, m.message.name);
    }
}

void send_player_list(engine::World& world) {
    auto& dirty = world.resource_mut<ListDirty>().value;
    if (!dirty) return;
    dirty = false;
    const PlayerList list = current_player_list(world);
    // A new session gets its first list this way as well, since its add hook raised the flag.
    world.each<const ClientSession>([&](engine::Entity client, const ClientSession&) {
        world.send(game::replication::ToClients<PlayerList>{game::replication::SendMode::direct(client), list});
    });
}

}  // namespace server::players
