#pragma once
// "Connection unstable": once per spell of more than 4 s without a world
// message or a ping-table update while connected.
#include <chrono>
#include <optional>

#include "engine/world.hpp"

namespace client::hud {

struct WarnUnstableConnection {
    std::optional<std::chrono::nanoseconds> last_activity;
    bool warned = false;
    void operator()(engine::World& w);
};

}  // namespace client::hud
