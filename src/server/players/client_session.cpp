#include "server/players/client_session.hpp"

#include "engine/commands.hpp"

namespace server::players {

void despawn_player_on_leave(engine::World& world, engine::Entity connection) {
    const ClientSession* session = world.get<ClientSession>(connection);
    if (session == nullptr) return;
    // Deferred, so the removal hooks registered after this one still find the player.
    world.commands().despawn(session->player);
}

}  // namespace server::players
