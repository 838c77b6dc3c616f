/*
 * Each run shares one budget of PREFETCH_ENCODINGS new encodings among the sessions in query
 * order. A session offers its resend queue first, then its wanted chunks. The budget is passed by
 * reference through every call, so once it is spent the sessions later in the order get nothing
 * until the next run.
 */
#include "server/streaming/wire_prefetch.hpp"

#include <algorithm>
#include <string>

#include "engine/query.hpp"

namespace server::streaming {

namespace {

// False once the run's budget is spent.
bool prefetch_one(world::World& world, PayloadStats& stats, voxel_core::ChunkPos c, std::uint32_t& budget) {
    // A chunk for which queue_chunk_send returns false costs nothing, and the walk goes on.
    // `budget` must be above 0 on entry, or the unsigned decrement would wrap.
    if (queue_chunk_send(world, stats, c)) --budget;
    return budget > 0;
}

}  // namespace

void prefetch_client(world::World& world, PayloadStats& stats, const StreamSession& s, std::uint32_t& budget) {
    const std::size_t queued = std::min(s.resend_queue.size(), PREFETCH_LOOKAHEAD);
    for (std::size_t i = 0; i < queued; ++i) {
        if (!prefetch_one(world, stats, s.resend_queue[i], budget)) return;
    }
    if (s.want_cursor >= s.wanted_chunks.size()) return;
    // With 12 wanted chunks and the cursor at 7 this looks at 7 to 11. Chunks the client knows are
    // skipped but still use up the lookahead.
    const std::size_t end = std::min<std::size_t>(s.wanted_chunks.size(), s.want_cursor + PREFETCH_LOOKAHEAD);
    for (std::size_t i = s.want_cursor; i < end; ++i) {
        const voxel_core::ChunkPos c = s.wanted_chunks[i];
        if (s.known_chunks.contains(c)) continue;
        if (!prefetch_one(world, stats, c, budget)) return;
    }
}

void chunk_wire_prefetch_system(engine::World& world) {
    auto* w = world.get_resource_mut<world::World>();
    auto* stats = world.get_resource_mut<PayloadStats>();
    if (!w || !stats) return;
    std::uint32_t budget = PREFETCH_ENCODINGS;
    world.query<const StreamSession>().each([&](engine::Entity, const StreamSession& c) {
        if (budget > 0) prefetch_client(*w, *stats, c, budget);
    });
}

void WirePrefetchPlugin::build(engine::App& app) const {
    app.add_systems(engine::Update, engine::system(std::string(CHUNK_WIRE_PREFETCH), chunk_wire_prefetch_system));
}

}  // namespace server::streaming
