#pragma once
// The "backlog" section: for each budgeted kind of work, what waits, what ran and how long
// items waited, side by side.
#include <cstdint>
#include <span>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace server::metrics::backlog {

base::json::Value backlog_entry(std::uint64_t pending, std::uint64_t run, std::uint64_t wait_max,
                                std::uint64_t age_max);

// Adds "regions": [label, items served, cost served] for each label whose counters are not both 0.
void backlog_regions(base::json::Value& entry, std::span<const voxel_core::fluid::DrrLabel> labels);

// Eight entries; an entry whose owning work is not part of this server is null.
base::json::Value backlog_section(const engine::World& world);

}  // namespace server::metrics::backlog
