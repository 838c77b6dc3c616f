#pragma once
// The creature sections of the metrics report: tier and herd counts, the store's digests and the
// counters the creature systems keep.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"

namespace server::creatures {

// The think wait that 99 in 100 granted thinks did not exceed, in ticks: the first bucket whose
// running count reaches all but a hundredth of the total; 0 with no thinks.
std::uint64_t think_wait_p99(const std::array<std::uint64_t, 64>& buckets);

base::json::Value creature_metrics(const engine::World& world);
base::json::Value creature_net_metrics(const engine::World& world);

struct CreatureMetricsPlugin {
    std::string_view name() const { return "server::creatures::MetricsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::creatures
