#pragma once
// "bridge.metrics": a read-only snapshot of what the server observes about itself, each
// figure beside the text that states its scope.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"

namespace server::dev {

// Passes of the statistics sampler (the traffic sampler, once an update); none without it.
std::optional<std::uint64_t> sampler_updates(const engine::World& world);

// The window over the newest `capacity` samples: kept are finite, non-negative ones.
base::json::Value percentiles(std::span<const float> series, std::size_t capacity);

game::devbridge::MethodResult bridge_stats_report(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
