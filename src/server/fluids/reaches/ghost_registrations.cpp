/*
 * Applies the ghost states queued by river materialisation and the reach network step, then passes
 * the changed ones to the broadcast. ghost_chunk_registrations drains both queues: for each entry
 * it records the state, has reservoir_ghost_chunk copy it into the world, and wakes the chunks
 * around the reach. It also collects the changed keys in `ghost_changed`, which hand_reach_states
 * later turns into broadcast entries and empties.
 */
#include "server/fluids/reaches/ghost_registrations.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

#include "server/world/columns.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;

constexpr std::uint8_t HORIZONTAL = 51;
// The chunk itself, then +x, -x, +z, -z.
constexpr std::array<std::array<std::int32_t, 2>, 5> AROUND = {{{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

world::RecordKey record_key(const vf::ReachId& key) {
    return {key.ax, key.az, static_cast<std::int16_t>(key.piece)};
}

// The live mask is a run of words, and one nonzero word is enough. A position without a slot, or
// with a slot past the end of the tile list, owns nothing.
bool tile_owns_columns(const vs::SurfaceTiles& tiles, std::int32_t x, std::int32_t z) {
    const auto slot = tiles.tile_index(x, z);
    if (!slot || *slot >= tiles.tiles.size()) return false;
    const auto& live = tiles.tiles[*slot].live;
    return std::any_of(live.begin(), live.end(), [](std::uint32_t w) { return w != 0; });
}

}  // namespace

std::uint64_t reservoir_ghost_chunk(world::World& world, const vf::ReachId& key, std::uint8_t state) {
    const world::RecordKey rk = record_key(key);
    // The stored state is written before the index is looked up, so it is kept even when no chunk
    // lists the reach.
    if (state != 0) {
        world.stored_records[rk] = state;
    } else {
        world.stored_records.erase(rk);
    }
    const auto listed = world.record_index.find(rk);
    if (listed == world.record_index.end()) return 0;
    std::uint64_t touched = 0;
    for (const ChunkPos p : listed->second) {
        const auto entry = world.chunks.find(p);
        if (entry == world.chunks.end()) continue;
        // Counted before the record is searched for, so a loaded chunk that turns out to hold no
        // record of the key is still part of the result.
        ++touched;
        auto& records = entry->second.records;
        const auto it = std::find_if(records.begin(), records.end(), [&](const world::ColumnRecord& r) { return r.key == rk; });
        if (it == records.end()) continue;
        // Compared before the byte is overwritten: registering the same state again must not give
        // the column a new stamp.
        const bool changed = it->value != state;
        it->value = state;
        // The column's data changed: a new stamp tells what is built from it.
        if (changed && it - records.begin() < 255) world.column_cache_slot(p.x, p.z);
    }
    return touched;
}

void ghost_chunk_registrations(RegistrationView view, world::World& world) {
    ReachWorld& reaches = view.reaches;
    auto& list = view.rivers.ghost_registrations;
    // The network step's entries go behind those already listed. When a reach appears in both, the
    // state from the network step is applied last and stands.
    list.insert(list.end(), reaches.registrations.begin(), reaches.registrations.end());
    reaches.registrations.clear();
    if (list.empty()) return;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& [key, state] : list) {
        // State 0 is kept here as a value, unlike in the world's map where it removes the key, so
        // hand_reach_states can still find it and send it out.
        reaches.ghost_states[key] = state;
        reaches.ghost_changed.insert(key);
        (void)reservoir_ghost_chunk(world, key, state);
        const auto chunks = world.record_index.find(record_key(key));
        if (chunks == world.record_index.end()) continue;
        for (const ChunkPos c : chunks->second) {
            // Adjoining chunks of a reach share neighbours, so the same chunk can be queued more
            // than once.
            for (const auto& [dx, dz] : AROUND) {
                const ChunkPos n{c.x + dx, c.y, c.z + dz};
                if (!view.cells.chunks.contains(n)) continue;
                view.bodies.ghost_faces_pending.push_back({n, HORIZONTAL});
                // The generated water beside the solver's columns moved: the own pass scans the
                // column's tile again instead of skipping it as settled.
                if (vs::TileOwnership* own = view.surface.record({n.x, n.z})) {
                    own->settled = 0;
                    own->quiet = 0;
                }
            }
        }
        // With the flag already up, the tile search for this reach could change nothing.
        if (view.bodies.lakes.clamp_rebuild) continue;
        const bool beside_solver = std::any_of(chunks->second.begin(), chunks->second.end(), [&](const ChunkPos c) {
            return std::any_of(AROUND.begin(), AROUND.end(),
                               [&](const auto& d) { return tile_owns_columns(view.tiles, c.x + d[0], c.z + d[1]); });
        });
        if (beside_solver) view.bodies.lakes.clamp_rebuild = true;
    }
    // Counts registrations, not distinct reaches: a reach listed twice adds 2.
    reaches.registration_total += list.size();
    list.clear();
    reaches.step_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void hand_reach_states(ReachWorld& reaches, std::set<streaming::ReachState>& out) {
    for (const vf::ReachId& key : reaches.ghost_changed) {
        const auto state = reaches.ghost_states.find(key);
        // ghost_chunk_registrations stores the state before it marks the key as changed, so a key
        // it marked has one.
        vf::fluid_check(state != reaches.ghost_states.end(), "a registered reach");
        // The older entry is matched by reach alone and erased first; inserting without that would
        // leave it in the set.
        std::erase_if(out, [&](const streaming::ReachState& s) { return s.reach == key; });
        out.insert({key, state->second});
    }
    reaches.ghost_changed.clear();
}

}  // namespace server::fluids
