#pragma once
// The creature sections of the metrics report: tier and herd counts, the store's digests and the
// counters the creature systems keep.
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"

namespace server::creatures {

base::json::Value creature_metrics(const engine::World& world);
base::json::Value creature_net_metrics(const engine::World& world);

struct CreatureMetricsPlugin {
    std::string_view name() const { return "server::creatures::MetricsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::creatures
