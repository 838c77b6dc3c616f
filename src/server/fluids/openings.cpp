/*
 * Decides which closed chunks get fluid cells and which held edits may go ahead, each within a
 * budget. open_water gathers candidates and edit requests into a wait list and opens those that
 * drr_round picks across the region labels. grant_held_edits makes the same kind of pick among
 * edits, but only reports the chosen ids. Openings asked for one by one go through
 * open_or_defer_chunk, which queues them once grant_count reaches opening_budget;
 * run_deferred_openings works that queue off when there is room again.
 */
#include "server/fluids/openings.hpp"

#include <algorithm>
#include <limits>

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

// Falls back to label 0 when one label serves the whole world or the anchor has no entry. It must
// agree with class_labels, which hands over no labels in the single-label case.
std::uint32_t label_of(const FluidWorld& fluid, const RegionView& regions, std::uint32_t anchor) {
    if (fluid.single_label || anchor >= regions.labels.size()) return 0;
    return regions.labels[anchor];
}

std::span<const std::uint32_t> class_labels(const FluidWorld& fluid, const RegionView& regions) {
    return fluid.single_label ? std::span<const std::uint32_t>{} : regions.labels;
}

// The order matters as much as the uniqueness: open_water searches and merges these lists by key.
void sort_unique(std::vector<ChunkPos>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Opens through `open` and books a cell of a generated chunk for its column's ownership.
bool open_chunk_with_cell(FluidWorld& fluid, ChunkPos key, std::optional<BlockPos> cell, const ChunkOpener& open) {
    // Opened first and looked up afterwards, so a chunk that the opener itself adds to
    // generated_chunks is booked too. A failed opening books nothing.
    const bool opened = open(fluid, key, cell);
    if (opened && cell && fluid.generated_chunks.contains(key)) fluid.own_column_requests.push_back(*cell);
    return opened;
}

}  // namespace

// Gathers this call's keys, merges them with the wait list, drops those that no longer qualify,
// then ranks and opens within the budget. What stays closed keeps waiting with its first-seen
// tick.
void open_water(FluidWorld& fluid, const vf::FluidWorldChunks& world, const RegionView& regions, const SimLevelOf& level_of) {
    // A pending key stays until its chunk is open, so it is proposed again on each call.
    for (auto it = fluid.pending.begin(); it != fluid.pending.end();) {
        it = fluid.cells.chunks.contains(*it) ? fluid.pending.erase(it) : std::next(it);
    }
    fluid.open_candidates.insert(fluid.open_candidates.end(), fluid.pending.begin(), fluid.pending.end());
    std::vector<ChunkPos> taken = std::move(fluid.open_candidates);
    fluid.open_candidates.clear();
    // Must come before is_request is used, since that is a binary search.
    sort_unique(fluid.edit_requests);
    taken.insert(taken.end(), fluid.edit_requests.begin(), fluid.edit_requests.end());
    sort_unique(taken);
    const auto is_request = [&](ChunkPos k) {
        return std::binary_search(fluid.edit_requests.begin(), fluid.edit_requests.end(), k);
    };

    // The new wait list: both sorted lists walked together, keeping each key's first-seen tick.
    std::vector<OpenWaiting> waiting;
    std::size_t i = 0;
    std::size_t j = 0;
    const auto& old = fluid.open_wait;
    // Needs open_wait in key order, which this walk and the final erase both preserve. At tick 9,
    // keys A and C merged with B seen at 5 and C seen at 7 give A at 9, B at 5 and C at 7.
    while (i < taken.size() || j < old.size()) {
        OpenWaiting entry;
        if (j >= old.size() || (i < taken.size() && taken[i] < old[j].key)) {
            entry = {taken[i++], fluid.now};
        } else if (i >= taken.size() || old[j].key < taken[i]) {
            entry = old[j++];
        } else {
            entry = old[j++];
            ++i;
        }
        const ChunkPos k = entry.key;
        // Leaves out chunks whose blocks are not loaded, that have generated water, or that are
        // already open. A key dropped here loses its first-seen tick and starts afresh if it
        // returns.
        if (world.world_chunk(k) == nullptr || world.generated_water_of(k).has_value() || fluid.cells.chunks.contains(k)) continue;
        // The radius does not bind edit requests. A waiting key counts as one only in a call that
        // finds it in edit_requests.
        if (!is_request(k) && regions.enabled && level_of(k).distance > regions.radius) continue;
        waiting.push_back(entry);
    }
    fluid.open_wait = std::move(waiting);

    fluid.open_ranked.clear();
    for (const OpenWaiting& w : fluid.open_wait) {
        const SimLevel level = level_of(w.key);
        fluid.open_stats.longest_wait = std::max(fluid.open_stats.longest_wait, fluid.now - w.first_seen);
        // The cap keeps 4 * distance at 4194304 or less, whatever distance level_of reports.
        const std::uint64_t distance = std::min<std::uint64_t>(level.distance, 1048576);
        fluid.open_ranked.push_back(OpenCandidate{w.first_seen + 4 * distance - fluid.now, w.key,
                                                  static_cast<std::uint8_t>(is_request(w.key) ? 0 : 1),
                                                  label_of(fluid, regions, level.anchor)});
    }
    std::sort(fluid.open_ranked.begin(), fluid.open_ranked.end());

    (void)fluid.open_class.sync_labels(class_labels(fluid, regions));
    std::vector<std::uint32_t> labels;
    for (const OpenCandidate& c : fluid.open_ranked) labels.push_back(c.label);
    // labels, picked and open_ranked share one index, so open_ranked must not be reordered from
    // here on.
    std::vector<std::uint8_t> picked(fluid.open_ranked.size(), 0);
    // Each opening costs 1, so the budget is counted in chunks.
    vf::drr_round(
        fluid.open_class, OPEN_WATER_BUDGET, labels,
        [&](std::size_t n) { return vf::DrrEstimate{labels[n], 1, 0}; }, [](std::size_t) { return std::uint64_t{1}; },
        picked);
    fluid.open_stats.opened_tick = 0;
    for (std::size_t n = 0; n < fluid.open_ranked.size(); ++n) {
        if (picked[n] == 0) continue;
        fluid.cells.ensure_chunk(world, fluid.open_ranked[n].key);
        ++fluid.open_stats.opened_tick;
        ++fluid.open_stats.opened_total;
    }
    // Cleared only now, because the filter and the ranking above still ask is_request.
    fluid.edit_requests.clear();
    // Goes by what the store holds, not by what was picked: a key whose chunk did not come into
    // being goes on waiting.
    std::erase_if(fluid.open_wait, [&](const OpenWaiting& w) { return fluid.cells.chunks.contains(w.key); });
    fluid.open_stats.longest_list = std::max<std::uint64_t>(fluid.open_stats.longest_list, fluid.open_wait.size());
}

void grant_held_edits(FluidWorld& fluid, const RegionView& regions, const SimLevelOf& level_of) {
    // Emptied before the early return, so that a call without held edits leaves no grants from the
    // one before.
    fluid.held_grants.clear();
    if (fluid.held_edits.empty()) return;
    auto& held = fluid.held_edits;
    // Puts the lowest order first within each id, which is the entry unique keeps. Orders 4 and 2
    // for id 7 leave only order 2.
    std::stable_sort(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) {
        return a.id != b.id ? a.id < b.id : a.order < b.order;
    });
    held.erase(std::unique(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) { return a.id == b.id; }),
               held.end());
    // Back to order of arrival for the pick, with the id settling ties.
    std::stable_sort(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    std::vector<std::uint32_t> labels;
    for (const HeldEdit& e : held) {
        labels.push_back(fluid.single_label ? 0 : label_of(fluid, regions, level_of(voxel_core::chunk_pos_of(e.cell)).anchor));
    }
    (void)fluid.held_class.sync_labels(class_labels(fluid, regions));
    std::vector<std::uint8_t> picked(held.size(), 0);
    vf::drr_round(
        fluid.held_class, fluid.opening_budget, labels, [&](std::size_t n) { return vf::DrrEstimate{labels[n], 1, 0}; },
        [](std::size_t) { return std::uint64_t{1}; }, picked);
    for (std::size_t n = 0; n < held.size(); ++n) {
        if (picked[n] != 0) fluid.held_grants.push_back(held[n].id);
    }
    // Grants are listed by id, no longer by order.
    std::sort(fluid.held_grants.begin(), fluid.held_grants.end());
    // Emptied whole, granted or not: an edit that was not picked must be entered again to be
    // considered in a later call.
    held.clear();
}

void open_or_defer_chunk(FluidWorld& fluid, ChunkPos key, std::optional<BlockPos> cell, const ChunkOpener& open) {
    if (fluid.grant_count() < fluid.opening_budget) {
        (void)open_chunk_with_cell(fluid, key, cell, open);
        return;
    }
    // A key is queued only once. The queued entry has room for one cell, so a further cell is kept
    // as a spill request.
    if (fluid.deferred_keys.contains(key)) {
        if (cell) fluid.spill_requests.insert({key, *cell});
        return;
    }
    fluid.deferred_keys.insert(key);
    ++fluid.deferred_count;
    // The tag tells whether the cell is real; with tag 0 the position is only a filler.
    fluid.deferred.push_back({key, cell ? 1u : 0u, cell.value_or(BlockPos{})});
}

void run_deferred_openings(FluidWorld& fluid, const ChunkOpener& open) {
    if (fluid.grant_count() >= fluid.opening_budget) return;
    std::size_t done = 0;
    while (done < fluid.deferred.size()) {
        // A copy, so the entry stays valid should the opener append to the queue.
        const DeferredOpening d = fluid.deferred[done];
        const std::optional<BlockPos> cell = d.cell_tag == 1 ? std::optional<BlockPos>{d.cell} : std::nullopt;
        (void)open_chunk_with_cell(fluid, d.key, cell, open);
        // Done whether or not the chunk opened.
        if (cell) fluid.cells.wake_around(*cell);
        ++done;
        // Tested after each opening, since the opener is what may use up the budget; entries not
        // reached keep their place.
        if (fluid.grant_count() >= fluid.opening_budget) break;
    }
    // The keys are read from the entries, so they must go before the entries are erased.
    // Afterwards deferred_keys again matches the queue.
    for (std::size_t n = 0; n < done; ++n) fluid.deferred_keys.erase(fluid.deferred[n].key);
    fluid.deferred.erase(fluid.deferred.begin(), fluid.deferred.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace server::fluids
