#include "server/fluids/metrics_json.hpp"

#include "server/fluids/reach_ledger.hpp"
#include "server/fluids/rivers.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/surface.hpp"
#include "server/fluids/water_bodies.hpp"

namespace server::fluids {

using base::json::Value;

base::json::Value fluid_section(const FluidWorld& fluid) {
    std::uint64_t total = 0;
    std::uint64_t wet = 0;
    std::uint64_t wet_chunks = 0;
    for (const auto& [key, c] : fluid.cells.chunks) {
        std::uint64_t chunk_wet = 0;
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            const std::uint16_t m = c.mass(i);
            total += m;
            chunk_wet += m != 0 ? 1 : 0;
        }
        wet += chunk_wet;
        wet_chunks += chunk_wet != 0 ? 1 : 0;
    }
    const auto clamped = fluid.cells.clamped;
    Value v = Value::object();
    v.set("total_mass", total);
    v.set("wet_cells", wet);
    v.set("fluid_chunks", wet_chunks);
    v.set("stored_chunks", static_cast<std::uint64_t>(fluid.cells.chunks.size()));
    v.set("poured", fluid.poured);
    v.set("pours", fluid.pours);
    v.set("displaced", fluid.displaced);
    v.set("unloaded", fluid.unloaded);
    v.set("sourced", fluid.sourced);
    v.set("drained", fluid.drained);
    v.set("clamp_out", static_cast<std::uint64_t>(clamped > 0 ? clamped : 0));
    v.set("clamp_in", static_cast<std::uint64_t>(clamped < 0 ? -clamped : 0));
    v.set("springs", static_cast<std::uint64_t>(fluid.devices.springs.size()));
    v.set("drains", static_cast<std::uint64_t>(fluid.devices.drains.size()));
    v.set("mass_error", static_cast<std::int64_t>(total) - expected_mass(fluid));
    v.set("ticks", fluid.tick);
    v.set("outputs_len_max", fluid.outputs_len_max);
    v.set("chunk_jobs_total", fluid.chunk_jobs_total);
    Value compact = Value::object();
    compact.set("compacted", fluid.compacted);
    compact.set("decoded", fluid.decoded);
    compact.set("freed", fluid.freed);
    compact.set("deferred", fluid.calm_deferred);
    v.set("compact", std::move(compact));
    Value open = Value::object();
    open.set("waiting", static_cast<std::uint64_t>(fluid.open_wait.size()));
    open.set("waiting_max", fluid.open_stats.longest_list);
    open.set("opened", fluid.open_stats.opened_total);
    open.set("wait_max", fluid.open_stats.longest_wait);
    v.set("open", std::move(open));
    Value wire = Value::object();
    wire.set("level_chunks", static_cast<std::uint64_t>(fluid.wire.level_memory.size()));
    wire.set("builds", fluid.wire.builds);
    wire.set("frames", fluid.wire.frames_built);
    v.set("wire", std::move(wire));
    v.set("surface", surface_section(fluid));
    v.set("reach", reach_section(fluid));
    v.set("player_water", player_water_section(fluid));
    add_sea_metrics(fluid, v);
    add_river_metrics(fluid, v);
    return v;
}

base::json::Value fluid_metrics_json(const engine::World& world) {
    const auto* fluid = world.get_resource<FluidWorld>();
    return fluid == nullptr ? Value(nullptr) : fluid_section(*fluid);
}

}  // namespace server::fluids
