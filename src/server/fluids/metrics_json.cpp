/*
 * Turns the live FluidSim resource into the JSON tree of the metrics report, reading the
 * simulation without changing it. fluid_metrics_json is the entry: it takes the main section from
 * fluid_section, then attaches the storage and compaction sections. fluid_section walks the cells
 * once through fluid_totals and fills the rest from counters that the step, the bodies and the
 * wire keep. That walk reads each cell of each stored chunk, so a report costs more as more chunks
 * are open. A null stands for a figure that has no value, which keeps it apart from a real 0.
 */
#include "server/fluids/metrics_json.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/fluids/water_bodies.hpp"

namespace server::fluids {

using base::json::Value;

namespace {

// Figures nothing in this server measures are written as null, never as a count of 0.
const Value UNMEASURED = nullptr;

// JSON has no form for NaN or infinity, so such a float becomes null rather than spoiling the
// report.
Value widened(float f) { return std::isfinite(f) ? Value(static_cast<double>(f)) : Value(nullptr); }

// {"max", "p50", "p99", "samples"} of a series, summarised on a copy; null figures without samples.
Value sample_summary(const std::vector<float>& series) {
    // Sorting needs a copy: the series belongs to the simulation and keeps its order. The copy and
    // sort cover the whole series on each report.
    std::vector<float> sorted = series;
    std::sort(sorted.begin(), sorted.end());
    // Picks by nearest rank, so the figure is a sample that was really taken and not a blend of
    // two. With 10 samples p50 has rank ceil(5.0) = 5 and index 4, and p99 has rank ceil(9.9) = 10
    // and index 9.
    const auto at = [&](double q) {
        if (sorted.empty()) return Value(nullptr);
        const auto n = static_cast<double>(sorted.size());
        // The lower bound of 1 keeps the subtraction from wrapping below zero in the unsigned
        // index.
        const auto i = static_cast<std::size_t>(std::max(1.0, std::ceil(q * n))) - 1;
        return widened(sorted[std::min(i, sorted.size() - 1)]);
    };
    Value v = Value::object();
    v.set("max", sorted.empty() ? Value(nullptr) : widened(sorted.back()));
    v.set("p50", at(0.5));
    v.set("p99", at(0.99));
    // Without samples this is 0 while the three figures above are null.
    v.set("samples", static_cast<std::uint64_t>(sorted.size()));
    return v;
}

Value lakes_array(const WaterBodies& bodies) {
    Value out = Value::array();
    for (const auto& [id, lake] : bodies.lakes.lakes) {
        // The id is a pair, so it goes out as an array of two numbers rather than as an object
        // key.
        Value key = Value::array();
        key.push_back(static_cast<std::int64_t>(id.first));
        key.push_back(static_cast<std::int64_t>(id.second));
        Value entry = Value::object();
        entry.set("id", std::move(key));
        entry.set("k", lake.level_index);
        entry.set("level", static_cast<std::int64_t>(lake.level()));
        entry.set("mass_u", lake.mass);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

// Sorts the chunks two ways at once: by storage form, which covers all of them, and by whether
// they are settled, which covers only those without active cells. The byte mean is taken over the
// settled ones alone.
Value fluid_memory_section(const voxel_core::fluid::FluidWorld& cells) {
    std::uint64_t dense = 0;
    std::uint64_t settled = 0;
    std::uint64_t settled_bytes = 0;
    for (const auto& [key, c] : cells.chunks) {
        const bool compact = c.store.compact != nullptr;
        // Counted before the activity test below, so that dense and compact together add up to the
        // number of chunks.
        dense += compact ? 0 : 1;
        // A chunk without an activity record counts as settled, just like one whose record shows
        // no active cell.
        if (c.activity && c.activity->active_count != 0) continue;
        ++settled;
        // What the chunk's records hold, as this store lays them out.
        settled_bytes += compact ? 2 * c.store.compact->entry_count() + c.store.compact->bytes().size()
                                 : voxel_core::CHUNK_CELLS * sizeof(std::uint16_t);
        // The optional records add their own size only where the chunk has them; what they may
        // point to is not followed.
        if (c.activity) settled_bytes += sizeof(voxel_core::fluid::FluidActivity);
        if (c.owned_walls) settled_bytes += sizeof(voxel_core::fluid::OwnedWalls);
    }
    Value v = Value::object();
    v.set("compact", static_cast<std::uint64_t>(cells.chunks.size()) - dense);
    v.set("dense", dense);
    v.set("settled", settled);
    // Integer division drops the fraction: 10 bytes over 4 settled chunks give 2. The test avoids
    // dividing by zero when nothing is settled.
    v.set("settled_bytes_mean", settled == 0 ? std::uint64_t{0} : settled_bytes / settled);
    return v;
}

Value fluid_compaction_section(const CompactionState& compaction) {
    Value v = Value::object();
    v.set("compacted", compaction.compacted);
    v.set("decoded", compaction.decoded);
    v.set("freed", compaction.freed);
    v.set("waiting_max", UNMEASURED);
    return v;
}

FluidTotals fluid_totals(const voxel_core::fluid::FluidWorld& cells) {
    FluidTotals t;
    for (const auto& [key, c] : cells.chunks) {
        // Kept per chunk so that a chunk counts once however many wet cells it has: masses 0, 5
        // and 7 add 12 to the mass, 2 wet cells and 1 wet chunk.
        std::uint64_t chunk_wet = 0;
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            const std::uint16_t m = c.mass(i);
            t.mass += m;
            chunk_wet += m != 0 ? 1 : 0;
        }
        t.wet_cells += chunk_wet;
        t.wet_chunks += chunk_wet != 0 ? 1 : 0;
    }
    return t;
}

Value fluid_section(const FluidSim& fluid) {
    // Taken once and shared by the mass, the wet counts and the mass balance, so that those
    // figures describe the same state.
    const FluidTotals totals = fluid_totals(fluid.cells);
    const std::uint64_t total = totals.mass;
    const std::uint64_t wet = totals.wet_cells;
    const std::uint64_t wet_chunks = totals.wet_chunks;
    const WaterBodies& b = fluid.bodies;
    const BridgeStats& bridge = fluid.prepare.bridge_stats;
    Value v = Value::object();
    v.set("active_cells_peak", bridge.active_cells_max);
    // The chunk schedule's longest starvation, in fluid steps.
    v.set("age_max", static_cast<std::uint64_t>(std::max(bridge.starvation_max, 0)));
    v.set("current_bytes", fluid.wire.currents.current_bytes);
    v.set("deferred", fluid.schedule.tiles_held_now);  // surface tiles the last step held back
    v.set("displaced", fluid.mass.displaced);
    v.set("drained", fluid.mass.drained);
    v.set("drains", static_cast<std::uint64_t>(fluid.devices.drains.size()));
    Value drr = Value::object();
    drr.set("regions_max", bridge.active_labels_max);
    // fold_bridge_summary keeps this wait multiplied by 4, so a wait of 5 is held as 20 and goes
    // out as 5.
    drr.set("wait_max", bridge.wait_max4 / 4);
    v.set("drr", std::move(drr));
    v.set("due_backlog", bridge.last_held_chunks);  // chunks with work the last step's budget held back
    // The flag decides, not the tick: a first quiet tick of 0 is a valid answer and differs from
    // never having been quiet.
    v.set("first_quiet_step", bridge.quiet_seen ? Value(bridge.first_quiet_tick) : Value(nullptr));
    // Only chunks with a wet cell count here; map_chunks_max below is the peak of all stored
    // chunks, dry ones included.
    v.set("fluid_chunks", wet_chunks);
    v.set("gen_materialised", b.gen_materialised);
    v.set("ghost_deferred", b.ghost_deferred);
    Value held = Value::object();
    held.set("held", fluid.hold.held);
    held.set("wait_max", fluid.hold.longest_hold);
    v.set("held_edits", std::move(held));
    v.set("lake_in", b.lake_in);
    v.set("lake_level_changes", b.lakes.level_changes);
    v.set("lake_net", lake_net(b));
    v.set("lake_out", b.lake_out);
    v.set("lake_table_us", sample_summary(b.lakes.table_us));
    v.set("lake_tables_queued", fluid.table_jobs.lake_tables_queued);
    v.set("lakes", lakes_array(fluid.bodies));
    v.set("lakes_touched", static_cast<std::uint64_t>(b.lakes.lakes.size()));
    v.set("map_chunks_max", bridge.chunks_max);
    // The balance also books the water of unloaded chunks and what a surface fill could not
    // store, so that a run which unloads water still balances.
    v.set("mass_error", static_cast<std::int64_t>(total) - expected_mass(fluid));
    Value open = Value::object();
    open.set("opened", fluid.openings.open_stats.opened_total);
    open.set("wait_max", fluid.openings.open_stats.longest_wait);
    // The list as it stands now; waiting_max is the longest it has been.
    open.set("waiting", static_cast<std::uint64_t>(fluid.openings.open_wait.size()));
    open.set("waiting_max", fluid.openings.open_stats.longest_list);
    v.set("open", std::move(open));
    v.set("outputs_len_max", fluid.step.outputs_len_max);
    v.set("player_water", player_water_section(fluid.mass, fluid.bodies, fluid.rivers, fluid.reaches));
    v.set("poured", fluid.mass.poured);
    v.set("reach", reach_section(fluid.reaches, fluid.rivers, fluid.table_jobs));
    // Writes its entries straight into this object, so its keys must not clash with the ones set
    // here.
    add_sea_metrics(fluid, v);
    v.set("river_in", fluid.rivers.river_in);
    v.set("river_out", fluid.reaches.river_out);
    v.set("sea_materialised", static_cast<std::uint64_t>(fluid.sea_chunks.size()));
    v.set("skipped", UNMEASURED);
    v.set("snapshot_ms", UNMEASURED);
    v.set("sourced", fluid.mass.sourced);
    v.set("springs", static_cast<std::uint64_t>(fluid.devices.springs.size()));
    v.set("surface", surface_section(fluid));
    v.set("total_mass", total);
    v.set("wet_cells", wet);
    return v;
}

base::json::Value fluid_metrics_json(const engine::World& world) {
    const auto* fluid = world.get_resource<FluidSim>();
    if (fluid == nullptr) return Value(nullptr);
    Value v = fluid_section(*fluid);
    v.set("mem", fluid_memory_section(fluid->cells));
    // This object tells of the compaction's work; the "compact" inside "mem" is a count of chunks.
    v.set("compact", fluid_compaction_section(fluid->compaction));
    return v;
}

}  // namespace server::fluids
