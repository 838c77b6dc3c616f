/*
 * Turns the burning cells around the listener into a limited stream of sound requests. The system
 * gathers one frame's inputs from the world and passes them to fire_pops, which takes the span of
 * fire-clock time since the last frame, walks the pops that fall inside it for a cached list of
 * nearby cells, and pushes a request for each pop the limits let through. The list is rebuilt on a
 * new cluster generation or after a quarter of a second, so its distances and flags can be that
 * old. Pops holds what lasts between frames: the clock reading, the list, the tokens and the ring
 * of recent times.
 */
#include "client/sound_feeds/fire_pops.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/float_order.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/time.hpp"

namespace client::sound_feeds {

namespace {

constexpr float REACH2 = POP_REACH * POP_REACH;
constexpr sound::SoundId FIRE_POP = 97;

float dist2_to_box(glm::vec3 p, glm::vec3 lo, glm::vec3 hi) {
    const glm::vec3 d = p - glm::clamp(p, lo, hi);
    return glm::dot(d, d);
}

// The source record of a burning cell: steady once its own bit says so or after a minute,
// igniting in its first second.
fire::FlameCubeCell pop_source(const fire::BurningCell& c, float t) {
    // From one second to a minute of age, or with a start ahead of the clock, the flags stay as
    // flame_cell_of set them.
    fire::FlameCubeCell f = fire::flame_cell_of(c);
    const float age = fire::wrapdiff(t, c.start);
    const bool steady = (c.flags & fire::CELL_STEADY) != 0 || age >= 60.0f;
    if (steady) {
        f.flags = fire::FLAME_STEADY;
    } else if (age >= 0.0f && age < 1.0f) {
        f.flags = fire::FLAME_IGNITING;
    }
    return f;
}

// Nearest first; equal distances by chunk and cell, so the order does not follow the table's.
bool nearer(const PopCandidate& a, const PopCandidate& b) {
    const auto ka = base::total_order_key(a.dist2), kb = base::total_order_key(b.dist2);
    if (ka != kb) return ka < kb;
    return std::tie(a.origin.x, a.origin.y, a.origin.z, a.cell.x, a.cell.y, a.cell.z) <
           std::tie(b.origin.x, b.origin.y, b.origin.z, b.cell.x, b.cell.y, b.cell.z);
}

}  // namespace

void nearest_burning_cells(Pops& pops, const fire::BurningCells& cells, glm::vec3 listener, float t) {
    pops.scratch.clear();
    for (const auto& [key, list] : cells.chunks) {
        const glm::ivec3 origin{voxel_core::chunk_origin(key.x), voxel_core::chunk_origin(key.y), voxel_core::chunk_origin(key.z)};
        const glm::vec3 lo(origin);
        // Clamping gives the chunk's nearest point, so a chunk is skipped only when none of its
        // cells can be in reach. A listener inside the chunk has distance 0.
        if (dist2_to_box(listener, lo, lo + glm::vec3(32.0f)) > REACH2) continue;
        for (const fire::BurningCell& c : list) {
            const glm::vec3 centre = lo + glm::vec3(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)) + 0.5f;
            const glm::vec3 d = centre - listener;
            const float d2 = glm::dot(d, d);
            if (d2 <= REACH2) pops.scratch.push_back({d2, origin, pop_source(c, t)});
        }
    }
    // nth_element only moves the 64 nearest to the front, which spares sorting the rest. The sort
    // below then matters because fire_pops spends its tokens in list order.
    if (pops.scratch.size() > POP_CELLS) {
        std::nth_element(pops.scratch.begin(), pops.scratch.begin() + POP_CELLS, pops.scratch.end(), nearer);
        pops.scratch.resize(POP_CELLS);
    }
    std::sort(pops.scratch.begin(), pops.scratch.end(), nearer);
    pops.near.assign(pops.scratch.begin(), pops.scratch.end());
}

void fire_pops(Pops& pops, const PopFrame& frame, const sound::SoundBank& bank, sound::SoundRng& rng,
               sound::SoundRequests& requests) {
    const float t = frame.t;
    const float p = pops.last_t;
    const bool was_started = pops.started;
    pops.started = true;
    // Stored before any early return, so a frame that plays nothing still moves the start of the
    // next interval.
    pops.last_t = t;
    if (!was_started || frame.cells == nullptr) return;

    if (frame.generation != pops.clusters_seen || frame.now >= pops.refresh_at) {
        pops.clusters_seen = frame.generation;
        pops.refresh_at = frame.now + POP_REFRESH_S;
        nearest_burning_cells(pops, *frame.cells, frame.listener, t);
    }

    fire::SlotContext context;
    context.scale = frame.scale;
    context.fixed_seed = frame.sync;

    // A long frame or a clock that went back plays nothing: the pops in the gap are not replayed.
    const float dt = fire::wrapdiff(t, p);
    // Written as a negation so that a NaN difference is turned away too, along with a clock that
    // stands still.
    if (!(dt > 0.0f && dt <= 0.25f)) return;
    // At 60 frames a second each frame adds 0.2, so a pop is earned about every five frames; the
    // cap lets two play back to back after a quiet spell. Pops that find no token are dropped, not
    // postponed.
    pops.tokens = std::min(pops.tokens + 12.0f * dt, 2.0f);
    if (pops.tokens < 1.0f) return;

    for (const PopCandidate& c : pops.near) {
        context.origin = c.origin;
        const fire::PopSchedule schedule = fire::pop_schedule(c.cell, p, t, context);
        const bool more = fire::walk_pops(schedule, [&](glm::vec3 at) {
            if (pops.tokens < 1.0f) return false;
            // The slot about to be overwritten holds the oldest of the last 12 times. The tokens
            // alone could pass 14 pops in a second, two saved and twelve earned; this check holds
            // it to 12. Both refusals apply to the remaining cells as well, hence the return after
            // the walk.
            float& slot = pops.recent[pops.recent_at];
            const float since = fire::wrapdiff(t, slot);
            if (since >= 0.0f && since < 1.0f) return false;  // 12 pops in the last second
            pops.tokens -= 1.0f;
            slot = t;
            pops.recent_at = (pops.recent_at + 1) % POP_RING;
            ++pops.played;
            const std::uint32_t seed = rng.next();
            const glm::vec3 w = glm::vec3(c.origin) + at;
            // Open filter, rate 1, the bank's clock and the entry's category; past 4032 counted.
            (void)requests.push(sound::sources::plain_request(bank, FIRE_POP, {w.x, w.y, w.z}, 0.0F, seed));
            return true;
        });
        if (!more) return;
    }
}

void fire_pops_system(engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    const auto* listener = world.get_resource<sound::Listener>();
    auto* pops = world.get_resource_mut<Pops>();
    const auto* bank = world.get_resource<sound::SoundBank>();
    auto* rng = world.get_resource_mut<sound::SoundRng>();
    auto* requests = world.get_resource_mut<sound::SoundRequests>();
    // These six are required; the resources read below are optional and leave the PopFrame
    // defaults when absent.
    if (time == nullptr || listener == nullptr || pops == nullptr || bank == nullptr || rng == nullptr || requests == nullptr) return;
    PopFrame frame;
    frame.now = time->elapsed_secs();
    frame.t = fire::fire_clock(world.get_resource<visuals::LightClock>(), frame.now);
    frame.cells = world.get_resource<fire::BurningCells>();
    if (const auto* clusters = world.get_resource<fire::FireClusters>()) frame.generation = clusters->generation;
    if (const auto* quality = world.get_resource<fire::FireQuality>()) frame.scale = quality->detail;
    if (const auto* debug = world.get_resource<fire::FireDebug>()) frame.sync = debug->sync;
    frame.listener = {listener->position[0], listener->position[1], listener->position[2]};
    fire_pops(*pops, frame, *bank, *rng, *requests);
}

}  // namespace client::sound_feeds
