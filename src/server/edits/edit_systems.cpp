/*
 * Brings block edit requests from the network into the world. Arriving messages are first queued
 * in the sender's EditSession, and the fixed tick later applies the developer queue and then has
 * each client's requests decided. The edits share one ChunkChanges record, whose placed specials
 * are turned into block events at the end of the tick before the record is emptied. The plugin's
 * ordering keeps these stages in sequence.
 */
#include "server/edits/edit_systems.hpp"

#include <string>
#include <vector>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/tick.hpp"
#include "server/edits/decide.hpp"
#include "server/edits/dev_edits.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/players/join.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "sim/physics_world.hpp"

namespace server::edits {

namespace {

constexpr std::string_view TARGET = "server::edits";

using game::protocol::PlayerState;
using game::protocol::Vec3;
using game::replication::FromClient;

void queue_edit(engine::Entity client, EditSession& s, const EditRequest& request) {
    // A parked edit still takes one of the 32 places, so beside it only 31 requests can wait. Once
    // the places are full the new request is dropped and the older ones keep their turn.
    const std::size_t waiting = s.pending_edits.size() + (s.parked_edit ? 1 : 0);
    if (waiting < EDIT_QUEUE_ROOM) {
        s.pending_edits.push_back(request);
        return;
    }
    ++s.edits_dropped;
    engine::log::debug(TARGET, "client {}: edit queue full, {} dropped", client, describe_request(request));
}

std::vector<Vec3> player_feet(engine::World& world) {
    std::vector<Vec3> feet;
    world.each<const PlayerState>([&](engine::Entity, const PlayerState& s) { feet.push_back(s.pos); });
    return feet;
}

}  // namespace

void on_edit_request(engine::World& world) {
    for (const FromClient<EditRequest>& m : world.read<FromClient<EditRequest>>()) {
        EditSession* session = players::sender_part<EditSession>(world, m.client, players::ClientMessageKind::Edit);
        // Without a session there is no queue to put the request in, so the message is passed over
        // and the loop goes on with the next sender.
        if (session == nullptr) continue;
        queue_edit(m.client, *session, m.message);
    }
}

void edit_requests_system(engine::World& world) {
    const auto* tick = world.get_resource<game::replication::ReplicationTick>();
    auto* w = world.get_resource_mut<world::World>();
    auto* changes = world.get_resource_mut<world::ChunkChanges>();
    auto* dev = world.get_resource_mut<DevEdits>();
    const auto* levels = world.get_resource<world::SimLevels>();
    const auto* sim_tick = world.get_resource<runtime::SimTick>();
    auto* objects = world.get_resource_mut<game::objects::WorldObjects>();
    auto* object_state = world.get_resource_mut<persistence::ObjectState>();
    // If one resource is absent nothing is decided this tick, and both the developer queue and the
    // clients' requests stay as they are for a later one.
    if (!tick || !w || !changes || !dev || !levels || !sim_tick || !objects || !object_state) return;

    apply_edits(world, EditTick{tick->value, *w, *changes, *dev, *objects, *object_state});
}

void apply_edits(engine::World& world, const EditTick& t) {
    // The physics world is optional, unlike the resources above: a null pointer is handed to both
    // stages and means that no debris lies anywhere.
    const auto* bodies = world.get_resource<sim::PhysicsWorld>();
    // Developer edits come first, so the clients' requests are judged against the blocks these
    // leave behind.
    apply_dev_edits(t.world, t.changes, t.dev, t.objects, bodies);
    // The positions are gathered once for all clients. EditWorld holds only a span over this
    // vector, so it must outlive the loop below.
    const std::vector<Vec3> feet = player_feet(world);
    EditWorld edit_world{t.world, t.changes, t.objects, t.object_state, feet, t.tick, &world, bodies};
    // Only clients that have all three components are visited; the requests of one without a
    // stream session stay queued.
    world.query<const players::ClientSession, EditSession, streaming::StreamSession>().each(
        [&](engine::Entity client, const players::ClientSession& s, EditSession& edits, streaming::StreamSession& stream) {
            // Settings are looked up separately because a client may have none, and it then counts
            // as no spectator. The body's state belongs to the entity named by the session, not to
            // the client entity, and is null when there is none.
            const auto* settings = world.get<settings::SettingsSession>(client);
            const EditClient c{client, edits, stream, settings != nullptr && settings->spectator,
                               world.get<PlayerState>(s.player)};
            decide_client_edits(edit_world, c);
        });
}

void collect_block_events(engine::World& world) {
    const auto* changes = world.get_resource<world::ChunkChanges>();
    auto* events = world.get_resource_mut<world::BlockEvents>();
    if (changes == nullptr || events == nullptr) return;
    // The last field tells the source apart: a special from a developer edit is sent with 0, any
    // other with 1. The record is only read here, since emptying it is left to the next system in
    // the chain.
    for (const world::PlacedSpecial& s : changes->placed_specials)
        events->events.push_back({s.cell.x, s.cell.y, s.cell.z, s.block, s.dev ? 0u : 1u});
}

void clear_chunk_changes(engine::World& world) {
    if (auto* changes = world.get_resource_mut<world::ChunkChanges>()) changes->clear();
}

void EditsPlugin::build(engine::App& app) const {
    app.init_resource<DevEdits>();
    // Pairs an EditSession with each ClientSession, the two components that apply_edits queries
    // together.
    app.world().require<players::ClientSession, EditSession>();
    // In the input half of the fixed tick: the reach checks read where this tick's input moved
    // the players, and the step and the stream see the edits of the same tick.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(EDIT_REQUESTS), edit_requests_system)
                                             .after(movement::SYNC_PLAYER_BODIES)
                                             .before(SimSet)
                                             .before(streaming::FLUID_WIRE));
    // Running after the receive step lets this frame's messages be read, and running after the
    // joins lets a client that has just joined have its session in place before its first request
    // is queued.
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_EDIT_REQUEST), on_edit_request)
                                           .after(game::replication::ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
    // The tick's fire, lit TNT and rubble reach the schedule before the record is emptied.
    app.add_systems(engine::FixedPostUpdate,
                    engine::chain(engine::system(std::string(COLLECT_BLOCK_EVENTS), collect_block_events),
                                  engine::system(std::string(CLEAR_CHUNK_CHANGES), clear_chunk_changes)));
}

}  // namespace server::edits
