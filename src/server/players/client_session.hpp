#pragma once
// The one thing every server feature knows of a connected client: its connection entity
// carries a ClientSession from join until that entity goes, and goes with it. The session
// holds the connection's identity (its player); each feature keeps its own per-client state
// in a component of its own on the same entity, which its plugin requires with the session:
//
//     app.world().require<players::ClientSession, ChatSession>();
//
// Leaving: the replication layer despawns the connection entity and every component goes
// with it. Every removal hook runs before any component is erased, and the player entity
// (with its children) is despawned by a deferred command after them, so a hook still sees
// the session, its feature's component and its player. A feature that keeps per-client
// state anywhere else cleans it up in its own hook, registered by its plugin:
//
//     app.world().on_remove<players::ClientSession>(forget_client);
//     void forget_client(engine::World& world, engine::Entity connection) { ... }
#include "engine/entity.hpp"
#include "engine/world.hpp"

namespace server::players {

struct ClientSession {
    engine::Entity player;  // made at join; carries the player's id, state and transform
};

// The removal hook that takes the player entity with the session (see above).
void despawn_player_on_leave(engine::World& world, engine::Entity connection);

}  // namespace server::players
