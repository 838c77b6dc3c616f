#pragma once
// The developer methods of the tools: a cannon ball fired from a point along a direction, and a
// wrecking ball hung under an anchor block, both made at the next sim tick.
#include <array>
#include <expected>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/dev/params.hpp"

namespace server::dev {

// A parameter [x, y, z] of finite f32 numbers.
std::expected<std::array<float, 3>, BridgeError> read_vec3_param(const Params& params, std::string_view name);

MethodResult tool_cannon(engine::World& world, const base::json::Value& params);
MethodResult tool_wreck(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
