/*
 * Ages the stored chunks and picks, within one cost budget, the chunks and surface tiles that get
 * worked on. A single walk over the store updates the idle counters, lists chunks for compaction
 * and prices those with work; surcharges and awake tiles are added, the whole list is ranked by
 * distance and wait, and drr_round admits from it. The verdicts are written back: admitted chunks
 * go to the due list, while held ones wait longer and so rank higher next time. ScheduleState
 * carries tile waits, deficits and node addresses from call to call.
 */
#include "server/fluids/cells/schedule.hpp"

#include <algorithm>
#include <bit>
#include <climits>

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;

constexpr std::size_t PREFETCH_AHEAD = 12;

// Compact chunks are read cell by cell through mass(), dense ones straight from their array.
bool all_zero(const vf::FluidChunk& c) {
    if (c.store.is_compact()) {
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            if (c.mass(i) != 0) return false;
        }
        return true;
    }
    return std::all_of(c.store.dense.begin(), c.store.dense.end(), [](std::uint16_t m) { return m == 0; });
}

void note_calm_chunk(ScheduleState& schedule, ChunkPos key, const vf::FluidChunk& c) {
    // Equality, not at least: the idle count passes 64 once per idle stretch, so the scan over all
    // cells runs at most once in it.
    if (c.idle_ticks == CALM_TICKS && !c.activity && all_zero(c)) schedule.empty_chunks.push_back(key);
    // Stays true on later ticks while the chunk is dense and quiet, so a chunk turned away by the
    // per-tick limit is offered again.
    if (c.idle_ticks >= CALM_TICKS && !c.activity && !c.store.is_compact() && c.no_compact == 0) {
        if (schedule.calm_chunks.size() < schedule.compact_per_tick) {
            schedule.calm_chunks.push_back(key);
        } else {
            ++schedule.calm_deferred;
        }
    }
}

// `idle` lists, in key order, the stored chunks in range that have idled beyond the calm limit.
void add_calm_neighbour_costs(ScheduleState& schedule, const std::vector<ChunkPos>& idle) {
    for (ScheduleCandidate& c : schedule.candidates) {
        for (std::size_t d = 0; d < 6; ++d) {
            // The bisection relies on the store walk having filled the list in key order. A
            // candidate with two long-idle neighbours pays 256 more.
            if (std::binary_search(idle.begin(), idle.end(), vf::offset_key(c.chunk, d))) c.cost += IDLE_SURCHARGE;
        }
    }
}

std::uint32_t label_of(const RegionView& regions, std::uint32_t anchor) {
    return anchor < regions.labels.size() ? regions.labels[anchor] : 0;
}

// Lower keys go first, and one column of distance weighs as much as four ticks of waiting. A chunk
// at distance 3 that waited 5 ticks gets 12 - 5 = 7 and loses to a fresh one at distance 1 with 4;
// after 9 ticks it has 3 and wins. The result is signed because a long wait near an anchor goes
// below zero.
std::int64_t wait_key(std::uint32_t distance, std::uint32_t waited) {
    return static_cast<std::int64_t>(4 * std::min<std::uint64_t>(distance, 1048576)) - static_cast<std::int64_t>(waited);
}

// Awake surface tiles in range compete with the chunks, at two units a wet column.
void add_tile_candidates(ScheduleState& schedule, const vs::SurfaceTiles& tiles, const RegionView& regions,
                         const SimLevelOf& level_of, std::vector<ScheduleCandidate>& out) {
    const std::size_t count = tiles.tiles.size();
    schedule.tile_admitted.assign(count, 0);
    // resize keeps the waits of the slots that already exist; only new slots start at 0.
    schedule.tile_waited.resize(count, 0);
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        if (tiles.steps[slot].awake == 0) continue;
        const vs::SurfaceTile& t = tiles.tiles[slot];
        const SimLevel level = regions.enabled ? level_of(ChunkPos{t.tile_x, 0, t.tile_z}) : SimLevel{};
        if (regions.enabled && level.distance > regions.radius) {
            schedule.tile_waited[slot] = 0;
            continue;
        }
        std::uint64_t wet = 0;
        // Each set bit of the live words is one wet column, so 40 bits give a cost of 80.
        for (const std::uint32_t w : t.live) wet += static_cast<std::uint64_t>(std::popcount(w));
        ScheduleCandidate c;
        c.key = wait_key(level.distance, schedule.tile_waited[slot]);
        // Not a real chunk position: the slot stands in for x and y is INT32_MAX. The tile field
        // tells these candidates from chunks, and their record is not used.
        c.chunk = ChunkPos{static_cast<std::int32_t>(slot), INT32_MAX, 0};
        c.label = label_of(regions, level.anchor);
        c.cost = 2 * wet;
        c.tile = slot;
        out.push_back(c);
    }
}

// Admission resets the wait; being held raises it, which lowers the tile's key on the next call.
void apply_tile_answer(ScheduleState& schedule, std::uint32_t slot, bool admitted) {
    schedule.tile_admitted[slot] = admitted ? 1 : 0;
    std::uint32_t& waited = schedule.tile_waited[slot];
    if (admitted) {
        waited = 0;
        ++schedule.tiles_solved;
    } else {
        ++waited;
        schedule.tile_waited_max = std::max(schedule.tile_waited_max, waited);
        ++schedule.tiles_held;
        ++schedule.tiles_held_now;
    }
}

}  // namespace

ScheduleResult schedule_fluid_work(ScheduleView view, const RegionView& regions, const SimLevelOf& level_of) {
    ScheduleResult result;
    view.due.clear();
    view.schedule.candidates.clear();
    view.schedule.calm_chunks.clear();
    view.schedule.empty_chunks.clear();
    std::vector<ChunkPos> back_in_range;
    std::vector<ChunkPos>& idle = view.schedule.idle_scratch;
    idle.clear();
    // The walk over the store's tree is bound by memory latency: the node the last walk met a few
    // steps further on is fetched ahead (a stale address is only a wasted fetch).
    std::vector<const void*>& ahead = view.schedule.nodes_last;
    // ahead refers to nodes_last, so after the swap it holds the addresses of the last walk, while
    // the older buffer is cleared and filled again by this one.
    std::swap(ahead, view.schedule.nodes);
    view.schedule.nodes.clear();
    std::size_t walked = 0;
    // The store and the devices are both ordered by chunk: one walk over the two.
    auto dev = view.devices.device_chunks.begin();
    const auto dev_end = view.devices.device_chunks.end();
    for (auto& entry : view.cells.chunks) {
        const ChunkPos key = entry.first;
        vf::FluidChunk& chunk = entry.second;
        view.schedule.nodes.push_back(&entry);
        if (walked + PREFETCH_AHEAD < ahead.size()) {
            const char* p = static_cast<const char*>(ahead[walked + PREFETCH_AHEAD]);
            for (std::ptrdiff_t at = -48; at < 160; at += 64) __builtin_prefetch(p + at);
        }
        ++walked;
        const SimLevel level = regions.enabled ? level_of(key) : SimLevel{};
        const bool out_of_range = regions.enabled && level.distance > regions.radius;
        while (dev != dev_end && dev->first < key) ++dev;
        const std::uint64_t devices =
            dev == dev_end || dev->first != key ? 0 : DEVICE_COST * (dev->second.springs.size() + dev->second.drains.size());
        const std::uint64_t active = chunk.activity ? chunk.activity->active_count : 0;
        result.active_cells += active;
        if (out_of_range && active > 0) ++result.far_active;
        // Taken before the counter is reset, so that a chunk waking from a long rest still pays
        // the surcharge below.
        const std::uint32_t idle_before = chunk.idle_ticks;
        if (active > 0) {
            chunk.no_compact = 0;
            chunk.idle_ticks = 0;
        } else if (chunk.idle_ticks != UINT32_MAX) {
            // Stops at UINT32_MAX; wrapping to 0 would make a long-idle chunk look freshly active.
            ++chunk.idle_ticks;
        }
        note_calm_chunk(view.schedule, key, chunk);
        // Only collected here. Waking borders while the walk is still running would change the
        // activity it is counting.
        if (chunk.parked != 0 && !out_of_range) back_in_range.push_back(key);
        chunk.parked = out_of_range ? 1 : 0;
        // The counter has already been raised, so more than 64 here matches at least 64 in
        // idle_before.
        if (!out_of_range && chunk.idle_ticks > CALM_TICKS) idle.push_back(key);
        if (!out_of_range && devices + active > 0) {
            // Devices replace the base price when they cost more. 30 active cells cost 256 + 30 =
            // 286, with one spring 1024 + 30 = 1054, and either pays 128 more after a long rest.
            const std::uint64_t cost =
                std::max(devices, MIN_CHUNK_COST) + active + (idle_before >= CALM_TICKS ? IDLE_SURCHARGE : 0);
            view.schedule.candidates.push_back(ScheduleCandidate{wait_key(level.distance, chunk.ticks_waited), key,
                                                                  label_of(regions, level.anchor), cost, &chunk});
        } else if (!out_of_range || active == 0) {
            // A chunk with nothing to do starts its wait afresh. One out of range that still has
            // active cells does not come here and keeps its count for its return.
            chunk.ticks_waited = 0;
        }
    }
    add_calm_neighbour_costs(view.schedule, idle);
    // The candidates are already gathered, so a quiet chunk woken here can compete only from the
    // next call on.
    for (const ChunkPos k : back_in_range) view.cells.wake_borders_of(k);
    add_tile_candidates(view.schedule, view.tiles, regions, level_of, view.schedule.candidates);

    auto& cands = view.schedule.candidates;
    // Stable, so equal keys keep the order they were added in: chunks in store order, then tiles
    // by slot.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const ScheduleCandidate& a, const ScheduleCandidate& b) { return a.key < b.key; });
    // Deficits are saved up per label; once the anchors' labels change they would be credited to
    // the wrong regions, so they start from zero.
    if (!std::equal(view.schedule.labels.begin(), view.schedule.labels.end(), regions.labels.begin(),
                    regions.labels.end())) {
        view.schedule.labels.assign(regions.labels.begin(), regions.labels.end());
        for (auto& l : view.schedule.drr.labels) l.deficit = 0;
    }
    std::vector<std::uint32_t> labels;
    labels.reserve(cands.size());
    for (const ScheduleCandidate& c : cands) labels.push_back(c.label);
    view.schedule.admitted.assign(cands.size(), 0);
    view.schedule.drr.refill = SCHEDULE_REFILL;
    // The estimate and the final charge are the same cost, so no correction is left over after the
    // round.
    vf::drr_round(
        view.schedule.drr, view.schedule.budget.value_or(SCHEDULE_BUDGET), labels,
        [&](std::size_t i) { return vf::DrrEstimate{cands[i].label, cands[i].cost, 0}; },
        [&](std::size_t i) { return cands[i].cost; }, view.schedule.admitted);
    result.active_labels = view.schedule.drr.active_count;
    for (const auto& l : view.schedule.drr.labels) result.starvation_max = std::max(result.starvation_max, l.age);

    view.schedule.tiles_held_now = 0;
    bool any_tile = false;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        if (cands[i].tile != vs::NO_TILE) {
            apply_tile_answer(view.schedule, cands[i].tile, view.schedule.admitted[i] != 0);
            any_tile = true;
            continue;
        }
        vf::FluidChunk* chunk = cands[i].record;
        vf::fluid_check(chunk != nullptr, "ordered chunk");
        if (view.schedule.admitted[i] != 0) {
            // Read before the reset below, so the maximum includes the wait that has just ended.
            result.wait_max = std::max(result.wait_max, chunk->ticks_waited);
            view.due.push_back(cands[i].chunk);
            chunk->ticks_waited = 0;
        } else {
            ++chunk->ticks_waited;
            result.wait_max = std::max(result.wait_max, chunk->ticks_waited);
            ++result.held_chunks;
            result.held_cells += chunk->activity ? chunk->activity->active_count : 0;
        }
    }
    // Admission followed rank; the due list is handed on in key order instead.
    std::sort(view.due.begin(), view.due.end());
    view.surface_changed =
        any_tile || std::any_of(view.schedule.tile_admitted.begin(), view.schedule.tile_admitted.end(), [](std::uint8_t a) { return a != 0; });
    view.schedule.result = result;
    return result;
}

}  // namespace server::fluids
