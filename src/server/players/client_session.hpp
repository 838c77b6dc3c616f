#pragma once
// Everything the server keeps for one connected client. It sits on the
// client's connection entity from join until that entity goes, and goes with it.
// Each owning feature keeps its fields in one member record of its own.
//
// Leaving: the replication layer despawns the connection entity and the session
// goes with it. The player entity and everything it holds (its children) are
// despawned by a deferred command once every removal hook has run, so a hook
// still sees the session and its player. A feature that keeps per-client state
// anywhere else cleans it up in its own hook, registered by its plugin:
//
//     app.world().on_remove<players::ClientSession>(forget_client);
//     void forget_client(engine::World& world, engine::Entity connection) { ... }
#include "engine/entity.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "server/admin/admin_session.hpp"
#include "server/chat/chat_session.hpp"
#include "server/edits/edit_session.hpp"
#include "server/players/name_session.hpp"
#include "server/players/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/tops/tops_session.hpp"
#include "server/tpa/tpa_session.hpp"

namespace server::players {

struct ClientSession {
    engine::Entity player;  // made at join; carries the player's id, state and transform
    streaming::StreamSession stream;
    SettingsSession settings;
    NameSession name;
    chat::ChatSession chat;
    tpa::TpaSession tpa;
    admin::AdminSession admin;
    tops::TopsSession tops;
    edits::EditSession edits;
};

// A session with its start values, joined at `joined` (the app's Clock); `admin_policy_all` is the
// policy under which every player is admin.
ClientSession new_client_session(engine::Entity player, engine::Instant joined, bool admin_policy_all);

// The removal hook that takes the player entity with the session (see above).
void despawn_player_on_leave(engine::World& world, engine::Entity connection);

}  // namespace server::players
