/*
 * Keeps a map of spawn cells, each holding either a running task or its finished candidate list.
 * For each touched region the system refreshes or starts a cell, then polls the running ones, and
 * finally lists finished cells as touched again so that their candidates can be offered. It
 * therefore has to run after the touched regions are gathered and before residency work is
 * scheduled from them.
 */
#include "server/creatures/spawn_tasks.hpp"

#include <algorithm>
#include <exception>

#include "engine/log.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/residency.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/world/column.hpp"

namespace server::creatures {

namespace {

constexpr std::string_view LOG = "server::creatures::spawn";

// A cell is 4 by 4 columns, and one column with a nonzero stamp is enough. For cell x -1 the
// columns run from -4 to -1; i = 6 tests the one at offset x 2, z 1.
bool cell_qualifies(const world::World& w, life::SpawnCell cell) {
    for (std::int32_t i = 0; i < 16; ++i) {
        const auto it = w.column_stamps.find(voxel_core::world::column_key({4 * cell.cx + i % 4, 4 * cell.cz + i / 4}));
        if (it != w.column_stamps.end() && it->second != 0) return true;
    }
    return false;
}

std::optional<std::vector<life::SpawnCandidate>> compute_cell(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                              life::SpawnCell cell, bool stress) {
    // A generator fault must not leave the cell running for ever.
    try {
        return life::spawn_cells_task(seed, life::generator_grid(seed, kind), cell, stress);
    } catch (const std::exception& e) {
        engine::log::error(LOG, "spawn cell [{}, {}] failed: {}; computed again at its next touch", cell.cx, cell.cz,
                           e.what());
        return std::nullopt;
    }
}

}  // namespace

// Null means unknown or still computing, while an empty list means computed with no candidates.
// The pointer goes into the map entry, so it must not be kept across a run of the system, which
// may trim that entry.
const std::vector<life::SpawnCandidate>* SpawnCells::candidates(life::SpawnCell cell) const {
    const auto it = cells.find(cell);
    if (it == cells.end()) return nullptr;
    return std::get_if<std::vector<life::SpawnCandidate>>(&it->second.state);
}

void spawn_cells_system(engine::World& world) {
    auto& cells = world.resource_mut<SpawnCells>();
    if (!creatures_enabled(world)) {
        cells.started = false;
        return;
    }
    auto& touched = world.resource_mut<Touched>();
    if (!cells.started) {
        cells.started = true;
        // Forgetting the last seen stamp lets columns cached while creatures were off count as
        // new.
        touched.seen_column_stamp = 0;
    }
    const auto& w = world.resource<world::World>();
    const bool stress = world.resource<CreatureOptions>().stress != 0;
    auto& stats = world.resource_mut<CreatureStats>();
    for (const auto& region : touched.regions) {
        const life::SpawnCell cell{region.x, region.z};
        // Each touch gets its own number, so the trim below can order cells by latest use.
        ++cells.use_counter;
        if (auto it = cells.cells.find(cell); it != cells.cells.end()) {
            it->second.last_use = cells.use_counter;
            continue;
        }
        if (!cell_qualifies(w, cell)) continue;
        SpawnCells::Entry entry;
        entry.last_use = cells.use_counter;
        if (cells.immediate) {
            auto result = compute_cell(w.seed, w.generator_kind, cell, stress);
            if (!result) continue;
            ++stats.cells_computed;
            entry.state = std::move(*result);
            cells.ready.push_back(cell);
        } else {
            // The task captures plain values only, so it never reads the world from a pool thread.
            entry.state = world.resource_mut<engine::TaskPools>().async_compute.spawn(
                [seed = w.seed, kind = w.generator_kind, cell, stress] { return compute_cell(seed, kind, cell, stress); });
            cells.pending.push_back(cell);
        }
        cells.cells.emplace(cell, std::move(entry));
    }
    std::vector<life::SpawnCell> still;
    for (const auto& cell : cells.pending) {
        auto it = cells.cells.find(cell);
        if (it == cells.cells.end()) continue;
        auto* task = std::get_if<CellTask>(&it->second.state);
        if (task == nullptr) continue;
        // Two layers of optional: the outer is empty while the task runs, the inner when the
        // computation failed.
        auto done = task->poll();
        if (!done) {
            still.push_back(cell);
            continue;
        }
        if (!*done) {
            ++stats.spawn_task_failures;
            // With the entry gone, the next touch starts the cell afresh instead of finding it
            // here.
            cells.cells.erase(it);
            continue;
        }
        it->second.state = std::move(**done);
        ++stats.cells_computed;
        cells.ready.push_back(cell);
    }
    cells.pending = std::move(still);
    // Appended only now because the loop above iterates this same vector, and growing it there
    // would invalidate the iteration.
    for (const auto& cell : cells.ready) touched.regions.push_back({cell.cx, cell.cz});
    cells.ready.clear();
    if (cells.cells.size() > CELL_MAP_TRIM_ABOVE) {
        std::vector<std::pair<std::uint64_t, life::SpawnCell>> finished;
        for (const auto& [cell, entry] : cells.cells)
            if (std::holds_alternative<std::vector<life::SpawnCandidate>>(entry.state))
                finished.emplace_back(entry.last_use, cell);
        std::sort(finished.begin(), finished.end());
        // Running cells are never dropped. With 4100 entries the 516 least recently used finished
        // ones go, or fewer if fewer are finished; trimming well below the limit keeps this sort
        // from running on every call.
        const std::size_t drop = std::min(finished.size(), cells.cells.size() - CELL_MAP_TRIM_TO);
        for (std::size_t i = 0; i < drop; ++i) cells.cells.erase(finished[i].second);
    }
}

}  // namespace server::creatures
