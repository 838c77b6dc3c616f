#include "server/metrics/backlog/backlog.hpp"

#include <algorithm>

#include "voxel_core/schedule/schedule.hpp"

namespace server::metrics::backlog {

using base::json::Value;

Value backlog_entry(std::uint64_t pending, std::uint64_t run, std::uint64_t wait_max, std::uint64_t age_max) {
    Value out = Value::object();
    out.set("age_max", age_max);
    out.set("pending", pending);
    out.set("run", run);
    out.set("wait_max", wait_max);
    return out;
}

void backlog_regions(Value& entry, std::span<const voxel_core::fluid::DrrLabel> labels) {
    Value rows = Value::array();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].served_items == 0 && labels[i].served == 0) continue;
        Value row = Value::array();
        row.push_back(static_cast<std::uint64_t>(i));
        row.push_back(labels[i].served_items);
        row.push_back(labels[i].served);
        rows.push_back(std::move(row));
    }
    entry.set("regions", std::move(rows));
}

namespace {

// The due-item schedule's three classes summed, as its own report section publishes them.
Value schedule_entry(const voxel_core::schedule::Schedule& s) {
    std::uint64_t pending = 0;
    std::uint64_t run = 0;
    std::uint64_t late_max = 0;
    for (const auto& kind : s.kind_stats) {
        pending += kind.pending;
        run += kind.picked;
        late_max = std::max(late_max, kind.max_wait);
    }
    Value entry = backlog_entry(pending, run, s.max_late, late_max);
    backlog_regions(entry, s.drr.labels);
    return entry;
}

}  // namespace

Value backlog_section(const engine::World& world) {
    Value out = Value::object();
    // Fluids, fire, blasts, structure, breaks and debris admission keep no work queues in this
    // server yet.
    for (const char* absent : {"fluid", "surface", "fire", "blast", "structural", "breaks", "debris"})
        out.set(absent, nullptr);
    const auto* schedule = world.get_resource<voxel_core::schedule::Schedule>();
    out.set("schedule", schedule ? schedule_entry(*schedule) : Value(nullptr));
    return out;
}

}  // namespace server::metrics::backlog
