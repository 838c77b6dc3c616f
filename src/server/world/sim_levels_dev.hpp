#pragma once
// The developer method that reads and changes the simulation levels, and the `levels` section
// of the metrics report.
#include <expected>
#include <string>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/world/sim_levels.hpp"

namespace server::world {

inline constexpr int INVALID_PARAMS = -32602;

struct MethodError {
    std::string message;
    int code = INVALID_PARAMS;
    friend bool operator==(const MethodError&, const MethodError&) = default;
};

// "sim.levels": {cp?, distance?, pin?}; a bad parameter changes nothing.
std::expected<base::json::Value, MethodError> sim_levels_method(SimLevels& levels, const base::json::Value& params);

// Loaded chunks per level and the level counters.
base::json::Value levels_metrics(const engine::World& world);

}  // namespace server::world
