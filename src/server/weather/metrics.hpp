#pragma once
// The "weather" section of the metrics report: totals since the start of the weather step, the
// clients' weather view and lightning. It reads only.
#include "base/json/value.hpp"
#include "engine/world.hpp"

namespace server::world_weather {

// Null with the weather off.
base::json::Value weather_metrics_section(const engine::World& world);
base::json::Value weather_net_metrics(const engine::World& world);
base::json::Value lightning_metrics(const engine::World& world);

}  // namespace server::world_weather
