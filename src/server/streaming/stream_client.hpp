#pragma once
// One client's pass of the world stream in a tick: block changes, corrections, reach states,
// objects, forgotten chunks, resent and new chunk frames, load state and edit results.
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "game/objects/world_objects.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/persistence/object_state.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/client_order.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"

namespace server::streaming {

using game::protocol::world_msg::WorldMsg;

// The block changes of one chunk in this tick.
struct ChunkEdits {
    voxel_core::ChunkPos chunk;
    std::uint32_t seq = 0;  // the edit request, 0 for none
    std::vector<game::protocol::world_msg::BlockChange> changes;
};

// What every client's pass reads in this tick, and the shared budget it spends.
struct StreamTick {
    const world::World& world;
    const game::objects::WorldObjects& objects;
    const std::unordered_map<std::uint64_t, persistence::ObjectChange>& object_changes;
    const std::set<ReachState>& reach_states;
    std::span<const ChunkEdits> chunk_edits;
    std::span<const voxel_core::ChunkPos> resend_chunks;  // chunks every holder must get whole again
    Instant now;
    std::int64_t& bucket;
    // For the chunk frames' generated water: whether the fluid wire holds a chunk's levels
    // (empty: it holds none), and the series that takes each record's encoding time.
    std::function<bool(voxel_core::ChunkPos)> levels_held = {};
    std::vector<float>* sea_encode_ms = nullptr;
};

// The whole pass for one client, in this order: block changes, corrections, reach states,
// resends queued, objects, traffic statistics, forgotten chunks, the resend queue, the view,
// the load state and the edit results (held back with the objects).
void stream_client(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out);

}  // namespace server::streaming
