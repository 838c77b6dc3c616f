#pragma once
// The two systems of client edits: the intake that queues each EditRequest on its sender's
// session as it arrives, and the tick's pass that applies the dev edits and then decides every
// session's queue.
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/objects/world_objects.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/persistence/object_state.hpp"

namespace server::edits {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// The names of the systems this header's code adds.
inline constexpr std::string_view ON_EDIT_REQUEST = "server::on_edit_request";
inline constexpr std::string_view EDIT_REQUESTS = "server::edit_requests_system";
inline constexpr std::string_view CLEAR_CHUNK_CHANGES = "server::edits::clear_chunk_changes";
inline constexpr std::string_view COLLECT_BLOCK_EVENTS = "server::edits::collect_block_events";

// Every session gets its EditSession; the intake, the tick's pass, and the clearing of the
// tick's changes.
struct EditsPlugin {
    std::string_view name() const { return "server::edits::EditsPlugin"; }
    void build(engine::App& app) const;
};

// Pre-update, after the messages are received.
void on_edit_request(engine::World& world);

// What the tick's pass works on besides the sessions.
struct EditTick {
    std::uint32_t tick = 0;  // the server tick the outcomes are stamped with
    world::World& world;
    world::ChunkChanges& changes;
    DevEdits& dev;
    game::objects::WorldObjects& objects;
    persistence::ObjectState& object_state;
};

// The dev edits first, then every session's edits.
void apply_edits(engine::World& world, const EditTick& tick);

// Once per fixed tick: runs apply_edits when the world, the changes, the dev edits, the
// simulation levels and ticks and the placed objects are all present.
void edit_requests_system(engine::World& world);

// Fixed post-update: every reader of the tick's world::ChunkChanges has run by then. Changes written
// between ticks (chunks entering the world) wait there for the next tick's readers.
void clear_chunk_changes(engine::World& world);
// The tick's placed fire, lit TNT and rubble as block events for the schedule's next intake.
void collect_block_events(engine::World& world);

}  // namespace server::edits
