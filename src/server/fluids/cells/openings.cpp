#include "server/fluids/cells/openings.hpp"

#include <algorithm>
#include <limits>

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

std::uint32_t label_of(const OpeningState& openings, const RegionView& regions, std::uint32_t anchor) {
    if (openings.single_label || anchor >= regions.labels.size()) return 0;
    return regions.labels[anchor];
}

std::span<const std::uint32_t> class_labels(const OpeningState& openings, const RegionView& regions) {
    return openings.single_label ? std::span<const std::uint32_t>{} : regions.labels;
}

void sort_unique(std::vector<ChunkPos>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace

bool open_chunk_with_cell(FluidSim& fluid, ChunkPos key, std::optional<BlockPos> cell, const ChunkOpener& open) {
    const bool opened = open(fluid, key, cell);
    if (opened && cell && fluid.generated_chunks.contains(key)) fluid.openings.own_column_requests.push_back(*cell);
    return opened;
}

void open_water(FluidSim& fluid, const vf::FluidWorldChunks& world, const RegionView& regions, const SimLevelOf& level_of) {
    for (auto it = fluid.openings.pending.begin(); it != fluid.openings.pending.end();) {
        it = fluid.cells.chunks.contains(*it) ? fluid.openings.pending.erase(it) : std::next(it);
    }
    fluid.openings.open_candidates.insert(fluid.openings.open_candidates.end(), fluid.openings.pending.begin(), fluid.openings.pending.end());
    std::vector<ChunkPos> taken = std::move(fluid.openings.open_candidates);
    fluid.openings.open_candidates.clear();
    sort_unique(fluid.openings.edit_requests);
    taken.insert(taken.end(), fluid.openings.edit_requests.begin(), fluid.openings.edit_requests.end());
    sort_unique(taken);
    const auto is_request = [&](ChunkPos k) {
        return std::binary_search(fluid.openings.edit_requests.begin(), fluid.openings.edit_requests.end(), k);
    };

    // The new wait list: both sorted lists walked together, keeping each key's first-seen tick.
    std::vector<OpenWaiting> waiting;
    std::size_t i = 0;
    std::size_t j = 0;
    const auto& old = fluid.openings.open_wait;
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
        if (world.world_chunk(k) == nullptr || world.generated_water_of(k).has_value() || fluid.cells.chunks.contains(k)) continue;
        if (!is_request(k) && regions.enabled && level_of(k).distance > regions.radius) continue;
        waiting.push_back(entry);
    }
    fluid.openings.open_wait = std::move(waiting);

    fluid.openings.open_ranked.clear();
    for (const OpenWaiting& w : fluid.openings.open_wait) {
        const SimLevel level = level_of(w.key);
        fluid.openings.open_stats.longest_wait = std::max(fluid.openings.open_stats.longest_wait, fluid.now - w.first_seen);
        const std::uint64_t distance = std::min<std::uint64_t>(level.distance, 1048576);
        fluid.openings.open_ranked.push_back(OpenCandidate{w.first_seen + 4 * distance - fluid.now, w.key,
                                                  static_cast<std::uint8_t>(is_request(w.key) ? 0 : 1),
                                                  label_of(fluid.openings, regions, level.anchor)});
    }
    std::sort(fluid.openings.open_ranked.begin(), fluid.openings.open_ranked.end());

    (void)fluid.openings.open_class.sync_labels(class_labels(fluid.openings, regions));
    std::vector<std::uint32_t> labels;
    for (const OpenCandidate& c : fluid.openings.open_ranked) labels.push_back(c.label);
    std::vector<std::uint8_t> picked(fluid.openings.open_ranked.size(), 0);
    vf::drr_round(
        fluid.openings.open_class, OPEN_WATER_BUDGET, labels,
        [&](std::size_t n) { return vf::DrrEstimate{labels[n], 1, 0}; }, [](std::size_t) { return std::uint64_t{1}; },
        picked);
    fluid.openings.open_stats.opened_tick = 0;
    for (std::size_t n = 0; n < fluid.openings.open_ranked.size(); ++n) {
        if (picked[n] == 0) continue;
        fluid.cells.ensure_chunk(world, fluid.openings.open_ranked[n].key);
        ++fluid.openings.open_stats.opened_tick;
        ++fluid.openings.open_stats.opened_total;
    }
    fluid.openings.edit_requests.clear();
    std::erase_if(fluid.openings.open_wait, [&](const OpenWaiting& w) { return fluid.cells.chunks.contains(w.key); });
    fluid.openings.open_stats.longest_list = std::max<std::uint64_t>(fluid.openings.open_stats.longest_list, fluid.openings.open_wait.size());
}

void grant_held_edits(OpeningState& openings, const RegionView& regions, const SimLevelOf& level_of) {
    openings.held_grants.clear();
    if (openings.held_edits.empty()) return;
    auto& held = openings.held_edits;
    std::stable_sort(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) {
        return a.id != b.id ? a.id < b.id : a.order < b.order;
    });
    held.erase(std::unique(held.begin(), held.end(), [](const HeldEdit& a, const HeldEdit& b) { return a.id == b.id; }),
               held.end());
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
    held.clear();
}

void open_or_defer_chunk(FluidSim& fluid, ChunkPos key, std::optional<BlockPos> cell, const ChunkOpener& open) {
    if (fluid.openings.grant_count() < fluid.openings.budget) {
        (void)open_chunk_with_cell(fluid, key, cell, open);
        return;
    }
    if (fluid.openings.deferred_keys.contains(key)) {
        if (cell) fluid.openings.spill_requests.insert({key, *cell});
        return;
    }
    fluid.openings.deferred_keys.insert(key);
    ++fluid.openings.deferred_count;
    fluid.openings.deferred.push_back({key, cell ? 1u : 0u, cell.value_or(BlockPos{})});
}

void run_deferred_openings(FluidSim& fluid, const ChunkOpener& open) {
    if (fluid.openings.grant_count() >= fluid.openings.budget) return;
    std::size_t done = 0;
    while (done < fluid.openings.deferred.size()) {
        const DeferredOpening d = fluid.openings.deferred[done];
        const std::optional<BlockPos> cell = d.cell_tag == 1 ? std::optional<BlockPos>{d.cell} : std::nullopt;
        (void)open_chunk_with_cell(fluid, d.key, cell, open);
        if (cell) fluid.cells.wake_around(*cell);
        ++done;
        if (fluid.openings.grant_count() >= fluid.openings.budget) break;
    }
    for (std::size_t n = 0; n < done; ++n) fluid.openings.deferred_keys.erase(fluid.openings.deferred[n].key);
    fluid.openings.deferred.erase(fluid.openings.deferred.begin(), fluid.openings.deferred.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace server::fluids
