#pragma once
// The `fluid` section of the metrics report: the mass accounts and the step's figures.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/fluids/fluid_world.hpp"

namespace server::fluids {

base::json::Value fluid_section(const FluidWorld& fluid);

// Null when the world has no fluid resource.
base::json::Value fluid_metrics_json(const engine::World& world);

}  // namespace server::fluids
