/*
 * Decides within budgets which closed chunks are opened and which held edits go ahead. open_water
 * merges new candidates into a wait list that lives on between calls, ranks it and opens what
 * drr_round picks. grant_held_edits runs a similar round over the held edits and hands out only
 * their ids. open_or_defer_chunk and run_deferred_openings compare grant_count() with the same
 * budget that the held edits draw on; they open through a callback and queue what does not fit.
 */
#include "server/fluids/cells/openings.hpp"

#include <algorithm>
#include <limits>

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

// An anchor beyond the label list falls back to label 0, as does everything under single_label, so
// the lookup stays in bounds.
std::uint32_t label_of(const OpeningState& openings, const RegionView& regions, std::uint32_t anchor) {
    if (openings.single_label || anchor >= regions.labels.size()) return 0;
    return regions.labels[anchor];
}

// Has to agree with label_of: under single_label each item carries 0 and the class is synced with
// an empty list.
std::span<const std::uint32_t> class_labels(const OpeningState& openings, const RegionView& regions) {
    return openings.single_label ? std::span<const std::uint32_t>{} : regions.labels;
}

void sort_unique(std::vector<ChunkPos>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace

bool open_chunk_with_cell(OpeningState& openings, const std::set<ChunkPos>& generated_chunks, ChunkPos key,
                          std::optional<BlockPos> cell, const ChunkOpener& open) {
    const bool opened = open(key, cell);
    if (opened && cell && generated_chunks.contains(key)) openings.own_column_requests.push_back(*cell);
    return opened;
}

void open_water(OpeningState& openings, vf::FluidWorld& cells, std::uint64_t now, const vf::FluidWorldChunks& world,
                const RegionView& regions, const SimLevelOf& level_of) {
    // A key leaves the pending set only once its chunk is stored; until then it is offered again
    // on each call.
    for (auto it = openings.pending.begin(); it != openings.pending.end();) {
        it = cells.chunks.contains(*it) ? openings.pending.erase(it) : std::next(it);
    }
    openings.open_candidates.insert(openings.open_candidates.end(), openings.pending.begin(), openings.pending.end());
    std::vector<ChunkPos> taken = std::move(openings.open_candidates);
    openings.open_candidates.clear();
    // is_request searches this list by bisection, so it has to be sorted before the first lookup.
    sort_unique(openings.edit_requests);
    taken.insert(taken.end(), openings.edit_requests.begin(), openings.edit_requests.end());
    sort_unique(taken);
    const auto is_request = [&](ChunkPos k) {
        return std::binary_search(openings.edit_requests.begin(), openings.edit_requests.end(), k);
    };

    // The new wait list: both sorted lists walked together, keeping each key's first-seen tick.
    std::vector<OpenWaiting> waiting;
    // The merge needs both lists in ascending key order. taken was just sorted; the old wait list
    // still is, because this loop emits ascending keys and the later erase keeps their order. With
    // old A (seen 90) and C (seen 95), taken B and C, and now 100, the result is A 90, B 100, C
    // 95.
    std::size_t i = 0;
    std::size_t j = 0;
    const auto& old = openings.open_wait;
    while (i < taken.size() || j < old.size()) {
        OpenWaiting entry;
        if (j >= old.size() || (i < taken.size() && taken[i] < old[j].key)) {
            entry = {taken[i++], now};
        } else if (i >= taken.size() || old[j].key < taken[i]) {
            entry = old[j++];
        } else {
            entry = old[j++];
            ++i;
        }
        const ChunkPos k = entry.key;
        // A key dropped here loses its first-seen tick as well, so if it comes back its wait
        // starts anew.
        if (world.world_chunk(k) == nullptr || world.generated_water_of(k).has_value() || cells.chunks.contains(k)) continue;
        // Only an edit request may wait from outside the regions. With radius 6, a chunk at
        // distance 6 stays and one at 7 is dropped.
        if (!is_request(k) && regions.enabled && level_of(k).distance > regions.radius) continue;
        waiting.push_back(entry);
    }
    openings.open_wait = std::move(waiting);

    openings.open_ranked.clear();
    for (const OpenWaiting& w : openings.open_wait) {
        const SimLevel level = level_of(w.key);
        openings.open_stats.longest_wait = std::max(openings.open_stats.longest_wait, now - w.first_seen);
        const std::uint64_t distance = std::min<std::uint64_t>(level.distance, 1048576);
        openings.open_ranked.push_back(OpenCandidate{w.first_seen + 4 * distance - now, w.key,
                                                  static_cast<std::uint8_t>(is_request(w.key) ? 0 : 1),
                                                  label_of(openings, regions, level.anchor)});
    }
    std::sort(openings.open_ranked.begin(), openings.open_ranked.end());

    (void)openings.open_class.sync_labels(class_labels(openings, regions));
    std::vector<std::uint32_t> labels;
    for (const OpenCandidate& c : openings.open_ranked) labels.push_back(c.label);
    std::vector<std::uint8_t> picked(openings.open_ranked.size(), 0);
    // Each opening costs one unit, so the budget is a plain number of chunks. labels, picked and
    // open_ranked share one index, which is why the ranking must not change after the labels are
    // taken.
    vf::drr_round(
        openings.open_class, OPEN_WATER_BUDGET, labels,
        [&](std::size_t n) { return vf::DrrEstimate{labels[n], 1, 0}; }, [](std::size_t) { return std::uint64_t{1}; },
        picked);
    openings.open_stats.opened_tick = 0;
    for (std::size_t n = 0; n < openings.open_ranked.size(); ++n) {
        if (picked[n] == 0) continue;
        cells.ensure_chunk(world, openings.open_ranked[n].key);
        ++openings.open_stats.opened_tick;
        ++openings.open_stats.opened_total;
    }
    // Cleared only now, because both the filter and the ranking above ask is_request.
    openings.edit_requests.clear();
    std::erase_if(openings.open_wait, [&](const OpenWaiting& w) { return cells.chunks.contains(w.key); });
    openings.open_stats.longest_list = std::max<std::uint64_t>(openings.open_stats.longest_list, openings.open_wait.size());
}

void grant_held_edits(OpeningState& openings, const RegionView& regions, const SimLevelOf& level_of) {
    openings.held_grants.clear();
    if (openings.held_edits.empty()) return;
    auto& held = openings.held_edits;
    // Sorting by id and then by order puts the earliest entry of each id first, and that is the
    // one unique keeps. Entries (id 7, order 5) and (id 7, order 2) leave only order 2.
    std::stable_sort(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) {
        return a.id != b.id ? a.id < b.id : a.order < b.order;
    });
    held.erase(std::unique(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) { return a.id == b.id; }),
               held.end());
    // Back to order of arrival for the round, with the id breaking ties so the result does not
    // depend on the sort before.
    std::stable_sort(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    std::vector<std::uint32_t> labels;
    for (const HeldEdit& e : held) {
        labels.push_back(openings.single_label ? 0 : label_of(openings, regions, level_of(voxel_core::chunk_pos_of(e.cell)).anchor));
    }
    (void)openings.held_class.sync_labels(class_labels(openings, regions));
    std::vector<std::uint8_t> picked(held.size(), 0);
    vf::drr_round(
        openings.held_class, openings.budget, labels, [&](std::size_t n) { return vf::DrrEstimate{labels[n], 1, 0}; },
        [](std::size_t) { return std::uint64_t{1}; }, picked);
    for (std::size_t n = 0; n < held.size(); ++n) {
        if (picked[n] != 0) openings.held_grants.push_back(held[n].id);
    }
    std::sort(openings.held_grants.begin(), openings.held_grants.end());
    // Edits that got no grant are dropped too; they compete again only if they are put into
    // held_edits anew.
    held.clear();
}

void open_or_defer_chunk(OpeningState& openings, const std::set<ChunkPos>& generated_chunks, ChunkPos key,
                         std::optional<BlockPos> cell, const ChunkOpener& open) {
    if (openings.grant_count() < openings.budget) {
        (void)open_chunk_with_cell(openings, generated_chunks, key, cell, open);
        return;
    }
    // The chunk is already queued, so only the cell is worth keeping. A request without a cell
    // adds nothing and is let go.
    if (openings.deferred_keys.contains(key)) {
        if (cell) openings.spill_requests.insert({key, *cell});
        return;
    }
    openings.deferred_keys.insert(key);
    ++openings.deferred_count;
    openings.deferred.push_back({key, cell ? 1u : 0u, cell.value_or(BlockPos{})});
}

void run_deferred_openings(OpeningState& openings, vf::FluidWorld& cells, const std::set<ChunkPos>& generated_chunks,
                           const ChunkOpener& open) {
    if (openings.grant_count() >= openings.budget) return;
    std::size_t done = 0;
    while (done < openings.deferred.size()) {
        // Copied by value, so the entry stays valid even if the callback adds to the queue and its
        // storage moves.
        const DeferredOpening d = openings.deferred[done];
        const std::optional<BlockPos> cell = d.cell_tag == 1 ? std::optional<BlockPos>{d.cell} : std::nullopt;
        (void)open_chunk_with_cell(openings, generated_chunks, d.key, cell, open);
        if (cell) cells.wake_around(*cell);
        ++done;
        // Checked after each opening, since one that uses no grant leaves room for the next. With
        // budget 4 and 3 grants used, an opening that takes one grant ends the loop and the rest
        // of the queue waits.
        if (openings.grant_count() >= openings.budget) break;
    }
    // The keys are read from the queue, so they are released before its front is erased.
    // Afterwards these chunks can be deferred again.
    for (std::size_t n = 0; n < done; ++n) openings.deferred_keys.erase(openings.deferred[n].key);
    openings.deferred.erase(openings.deferred.begin(), openings.deferred.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace server::fluids
