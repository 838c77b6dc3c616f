#pragma once
// The stream's time line: the app's real time at the start of this update, which the join,
// the stream and the traffic sampler all measure from.
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace server::streaming {

inline engine::Instant tick_now(const engine::World& world) {
    if (const auto* real = world.get_resource<engine::RealTime>()) return real->last_update().value_or(real->startup());
    const auto* clock = world.get_resource<engine::Clock>();
    return clock ? clock->now() : engine::Clock{}.now();
}

}  // namespace server::streaming
