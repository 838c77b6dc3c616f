#pragma once
// The per-tick decision of one client's edit requests, in sequence order: each is accepted and
// carried out, or refused with its reason, counted, logged and its cell's true block resent.
#include <cstdint>
#include <span>
#include <string>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/messages.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/edits/edit_session.hpp"
#include "server/persistence/object_state.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"

namespace sim {
class PhysicsWorld;
}

namespace server::edits {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// What the decisions of a tick read and write besides the client's own records.
struct EditWorld {
    world::World& world;
    world::ChunkChanges& changes;
    game::objects::WorldObjects& objects;
    persistence::ObjectState& object_state;
    std::span<const game::protocol::Vec3> players;  // the feet of every player
    std::uint32_t tick = 0;
    engine::World* app = nullptr;  // for the tools' hook; null: the tools are refused
    const sim::PhysicsWorld* bodies = nullptr;  // the debris bodies; null: none lie anywhere
};

struct EditClient {
    engine::Entity client;
    EditSession& edits;
    streaming::StreamSession& stream;  // receives the acknowledgement, object results and resends
    bool spectator = false;
    const game::protocol::PlayerState* player = nullptr;  // null: the player has no body
};

// Refills the edit credit and decides every waiting edit of the client.
void decide_client_edits(EditWorld& world, const EditClient& client);

// The request as the logs show it.
std::string describe_request(const EditRequest& request);

}  // namespace server::edits
