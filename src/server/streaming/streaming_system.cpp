/*
 * Drives the world stream once a tick, spending one shared bucket over all clients. Lake levels
 * are broadcast first; then the bucket is refilled, a reserve for far terrain is set aside, and
 * the clients run one after another in the order order_clients gives. Each pass fills out_, which
 * is sent to that client alone. The tick's object changes and reach states are cleared only after
 * the last pass, as every client reads the same ones.
 */
#include "server/streaming/streaming_system.hpp"

#include <chrono>

#include "engine/query.hpp"
#include "engine/time.hpp"
#include "game/replication/messages.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/streaming/chunk_frame.hpp"
#include "server/streaming/stream_edits.hpp"
#include "server/streaming/stream_time.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"

namespace server::streaming {

namespace {

using game::replication::SendMode;
using game::replication::ToClients;

void broadcast_lake_levels(engine::World& world, LakeBroadcast& lakes) {
    for (const LakeLevel& l : lakes.levels) {
        const game::protocol::world_msg::ColumnValue msg{{l.x, l.z}, l.level};
        world.send(ToClients<WorldMsg>{SendMode::broadcast(), WorldMsg{msg}});
    }
    lakes.levels.clear();
}

void record_duration(engine::World& world, std::chrono::steady_clock::time_point started) {
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    if (!timings) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // Nanoseconds divided by 1e6 give milliseconds. Ticks that return early add no sample.
    timings->phase_ms[runtime::span_index(runtime::Span::Streaming)].push_back(
        static_cast<float>(static_cast<double>(elapsed.count()) / 1e6));
}

// The budget kept back for the far-terrain streaming while client passes spend the bucket.
std::int64_t far_terrain_reserve(engine::World& world, Instant now) {
    bool far_terrain = false;
    bool any_starving = false;
    // Horizons are set inside the client passes, so one that opens this tick counts towards the
    // reserve from the next.
    world.query<const StreamSession>().each([&](engine::Entity, const StreamSession& c) {
        far_terrain = far_terrain || c.lod_horizon != 0;
        any_starving = any_starving || starving(c, now);
    });
    if (!far_terrain) return 0;
    // The smaller reserve leaves the client passes 1,500,000 more units when some client is
    // starving.
    return any_starving ? LOD_RESERVE_STARVING : LOD_RESERVE;
}

}  // namespace

void StreamingSystem::operator()(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    auto* w = world.get_resource<world::World>();
    auto* bucket = world.get_resource_mut<GlobalChunkBucket>();
    auto* lakes = world.get_resource_mut<LakeBroadcast>();
    auto* reaches = world.get_resource_mut<ReachBroadcast>();
    auto* objects = world.get_resource<game::objects::WorldObjects>();
    auto* object_state = world.get_resource_mut<persistence::ObjectState>();
    // Returns before anything is cleared, so queued levels, reach states and object changes remain
    // for a later tick.
    if (!w || !bucket || !lakes || !reaches || !objects || !object_state) return;
    const Instant now = tick_now(world);

    broadcast_lake_levels(world, *lakes);
    bucket->units = std::min(bucket->units + GLOBAL_REFILL, GLOBAL_CAP);
    const std::int64_t reserve = far_terrain_reserve(world, now);
    // Lowering the balance makes budgets_positive stop the clients early. With 1,500,000 units and
    // a reserve of 2,000,000 they see -500,000 and send no objects or chunks; the reserve is added
    // back after the loop.
    bucket->units -= reserve;

    order_.clear();
    world.query<const StreamSession>().each(
        [&](engine::Entity e, const StreamSession& c) { order_.push_back(order_entry(e, c)); });
    order_clients(order_, rotation_);

    // The tick's block edits, and the chunks the fluids ask to be sent whole again.
    const auto* changes = world.get_resource<world::ChunkChanges>();
    // Must outlive the client loop: the tick holds only a span over it.
    const std::vector<ChunkEdits> chunk_edits = changes ? stream_edits(*changes) : std::vector<ChunkEdits>{};
    std::span<const voxel_core::ChunkPos> resends;
    if (const auto* hook = world.get_resource<ChunkResendHook>(); hook != nullptr && hook->chunks) resends = hook->chunks(world);
    // The tick refers to bucket->units itself, so what one client spends is gone for those after
    // it.
    StreamTick tick{*w, *objects, object_state->changes, reaches->states, chunk_edits, resends, now, bucket->units};
    // Chunk frames leave out the water of chunks the fluid wire publishes levels for.
    if (const auto* hook = world.get_resource<LevelMemoryHook>(); hook != nullptr && hook->holds) {
        // Captures the world by reference and the hook by pointer, so the function must not be
        // kept beyond this call.
        tick.levels_held = [&world, hook](voxel_core::ChunkPos c) { return hook->holds(world, c); };
    }
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        tick.sea_encode_ms = &timings->phase_ms[runtime::span_index(runtime::Span::SeaEncode)];
    }
    for (const OrderEntry& entry : order_) {
        auto* client = world.get_mut<StreamSession>(entry.client);
        // The order was collected beforehand, so the session is looked up again and a missing one
        // is skipped.
        if (!client) continue;
        out_.clear();
        stream_client(*client, tick, out_);
        for (WorldMsg& m : out_) world.send(ToClients<WorldMsg>{SendMode::direct(entry.client), std::move(m)});
    }

    bucket->units += reserve;
    object_state->changes.clear();
    reaches->states.clear();
    record_duration(world, started);
}

}  // namespace server::streaming
