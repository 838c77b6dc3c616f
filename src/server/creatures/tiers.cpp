/*
 * Gives creatures a simulation tier by their horizontal distance to the nearest anchor and keeps
 * the list of herds whose ground is paused or unloaded. assign_tiers visits a herd when the low
 * four bits of its id match the tick, one tick in 16, or at once when a member's IndexedColumn
 * changed; it writes Tier, reschedules next_think and feeds DormantFlags. sync_dormant_markers
 * turns that list into Dormant components by comparing it with the list of its last run.
 * forget_dormant_herd clears the flags alone, so a living herd keeps its marker until the next
 * sync.
 */
#include "server/creatures/tiers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "life/herd_hash.hpp"
#include "life/steer_map.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/terrain.hpp"
#include "server/movement/bodies.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"
#include "game/protocol/messages.hpp"

namespace server::creatures {

namespace {

// Keeps the vector sorted and unique, which the binary searches here and in sync_dormant_markers
// rely on; a second insert of the same herd does nothing.
void insert_sorted(std::vector<engine::Entity>& v, engine::Entity e) {
    auto it = std::lower_bound(v.begin(), v.end(), e);
    if (it == v.end() || *it != e) v.insert(it, e);
}
void erase_sorted(std::vector<engine::Entity>& v, engine::Entity e) {
    auto it = std::lower_bound(v.begin(), v.end(), e);
    if (it != v.end() && *it == e) v.erase(it);
}

// Depends on the seed, herd and index alone, so a creature gets the same think offset each time.
std::uint64_t tier_hash(std::uint64_t seed, std::uint64_t herd, std::uint8_t index) {
    return life::sm(life::sm(life::creature_key(herd, index) ^ life::sm(seed)) ^ (std::uint64_t{0x4C460014} << 32));
}

}  // namespace

bool DormantFlags::mark(engine::Entity herd, std::uint64_t tick, bool paused, bool unloaded) {
    if (unloaded) {
        // try_emplace keeps the first tick of an unbroken unloaded spell. With since = 1000 the
        // herd is still unflagged at 1639 (639 ticks) and flagged at 1640; a pause flags it
        // without that wait.
        const auto since = unloaded_since.try_emplace(herd, tick).first->second;
        if (paused || (tick > since ? tick - since : 0) > UNLOADED_GRACE_TICKS) {
            insert_sorted(flagged, herd);
            return true;
        }
        erase_sorted(flagged, herd);
        return false;
    }
    // Any marking with the ground loaded ends the spell, so the next unload gets the full grace
    // again.
    unloaded_since.erase(herd);
    if (paused) {
        insert_sorted(flagged, herd);
        return true;
    }
    erase_sorted(flagged, herd);
    return false;
}

// A herd that is wholly far comes back at 144 or less, and another goes far only above 152, so one
// wandering between the two does not flip. With no anchors the least distance is infinite and the
// herd is far.
bool herd_is_far(float least, bool all_far) { return all_far ? least > 144.0f : least > 152.0f; }

// A member in tier 0 stays there up to 56, others enter it at 48 or less: at 50 both 0 and 1 keep
// their tier. Tier 2 is given only to the herd as a whole, so a straggler at 200 gets 1 while its
// herd is near.
std::uint8_t next_tier(std::uint8_t old, float d, bool herd_far) {
    if (herd_far) return 2;
    const float band = old == 0 ? 56.0f : 48.0f;
    return d > band ? 1 : 0;
}

void assign_tiers(engine::World& world) {
    const std::uint64_t tick = sim_now(world);
    std::vector<life::Vec2> anchors;
    world.query<const game::protocol::PlayerState>().without<movement::Spectator>().each(
        [&](const game::protocol::PlayerState& p) { anchors.push_back({p.pos.x, p.pos.z}); });
    if (const auto& focus = world.resource<CreatureFocus>().point) anchors.push_back({(*focus)[0], (*focus)[2]});

    std::vector<engine::Entity> herds;
    world.query<const Herd>().each([&](engine::Entity e, const Herd& h) {
        if (((h.id ^ tick) & 15) == 0) herds.push_back(e);
    });
    world.query<const MemberOf>().changed<IndexedColumn>().each(
        [&](const MemberOf& m) { herds.push_back(m.parent); });
    // Both queries can name the same herd, and several members the same parent; each herd must be
    // handled once.
    std::sort(herds.begin(), herds.end());
    herds.erase(std::unique(herds.begin(), herds.end()), herds.end());
    if (herds.empty()) return;

    const auto& w = world.resource<world::World>();
    const auto* levels = world.get_resource<world::SimLevels>();
    const std::uint64_t seed = w.seed;
    for (const engine::Entity herd : herds) {
        if (!world.is_alive(herd) || !world.has<Herd>(herd)) continue;
        std::vector<std::pair<engine::Entity, float>> distances;
        bool all_far = true, unloaded = false;
        double sx = 0, sy = 0, sz = 0;
        for (const engine::Entity m : world.children(herd)) {
            const auto* body = world.get<CreatureBody>(m);
            const auto* tier = world.get<Tier>(m);
            if (body == nullptr || tier == nullptr || !world.has<Creature>(m) || !world.has<Mind>(m)) continue;
            float d = std::numeric_limits<float>::infinity();
            for (const auto& a : anchors) {
                const float v = life::length_of(body->pos[0] - a.x, body->pos[2] - a.z);
                // A NaN distance is skipped; if no anchor gives a number, the member counts as
                // infinitely far.
                if (!std::isnan(v)) d = std::min(d, v);
            }
            distances.emplace_back(m, d);
            const voxel_core::ChunkPos chunk{voxel_core::chunk_coord_of(block_of(body->pos[0])),
                                             voxel_core::chunk_coord_of(block_of(body->pos[1])),
                                             voxel_core::chunk_coord_of(block_of(body->pos[2]))};
            // One member over an unloaded chunk marks the whole herd as unloaded.
            if (w.chunk_at(chunk) == nullptr) unloaded = true;
            all_far = all_far && tier->value == TierValue::Far;
            sx += body->pos[0];
            sy += body->pos[1];
            sz += body->pos[2];
        }
        if (distances.empty()) continue;
        const auto n = static_cast<double>(distances.size());
        const voxel_core::world::ColumnPos centre{voxel_core::chunk_coord_of(block_of(static_cast<float>(sx / n))),
                                                  voxel_core::chunk_coord_of(block_of(static_cast<float>(sz / n)))};
        (void)sy;
        const bool paused = levels != nullptr && levels->enabled && levels->paused_at(centre);
        (void)world.resource_mut<DormantFlags>().mark(herd, tick, paused, unloaded);
        float least = std::numeric_limits<float>::infinity();
        for (const auto& [m, d] : distances) least = std::min(least, d);
        // Decided from the tiers as they stood before this loop changes any of them.
        const bool far = herd_is_far(least, all_far);
        for (const auto& [m, d] : distances) {
            const auto old = static_cast<std::uint8_t>(world.get<Tier>(m)->value);
            const std::uint8_t now_tier = next_tier(old, d, far);
            if (now_tier == old) continue;
            const auto* c = world.get<Creature>(m);
            const std::uint64_t h = tier_hash(seed, c->herd, c->index);
            auto* mind = world.get_mut<Mind>(m);
            // The hash spreads the first thinks of a herd that wakes together: over 64 ticks for
            // tier 1, over 8 for tier 0. From 1 to 0 the think may only move earlier: at tick 100
            // with offset 5 it becomes 105, unless 103 was already set.
            if (old == 2 && now_tier == 1) mind->next_think = tick + (h & 63);
            if (old == 2 && now_tier == 0) mind->next_think = tick + (h & 7);
            if (old == 1 && now_tier == 0) mind->next_think = std::min(mind->next_think, tick + (h & 7));
            world.get_mut<Tier>(m)->value = static_cast<TierValue>(now_tier);
        }
    }
}

void sync_dormant_markers(engine::World& world) {
    const auto flagged = world.resource<DormantFlags>().flagged;
    auto& sync = world.resource_mut<DormantSync>();
    auto commands = world.commands();
    for (const engine::Entity h : flagged)
        if (world.is_alive(h)) commands.entity(h).insert(Dormant{});
    for (const engine::Entity h : sync.previous) {
        if (std::binary_search(flagged.begin(), flagged.end(), h)) continue;
        if (world.is_alive(h) && world.has<Dormant>(h)) commands.entity(h).remove<Dormant>();
    }
    sync.previous = flagged;
}

void forget_dormant_herd(engine::World& world, engine::Entity herd) {
    auto* flags = world.get_resource_mut<DormantFlags>();
    if (flags == nullptr) return;
    flags->unloaded_since.erase(herd);
    erase_sorted(flags->flagged, herd);
}

}  // namespace server::creatures
