#pragma once
// The server's developer methods: the method catalogue, and the system that runs the calls the
// bridge queues, at most four an update, while the bridge serves; last in the frame, before the
// final save and the exit, so a call's writes are saved with the world.
#include <string_view>

#include "engine/app.hpp"
#include "game/devbridge/registry.hpp"

namespace server::dev {

// The names of the systems this header's code adds.
inline constexpr std::string_view PROCESS_BRIDGE_CALLS = "server::process_bridge_calls";

// The server's ten tables joined in their order.
game::devbridge::MethodRegistry method_catalogue(bool weather_on);

void run_dev_calls(engine::World& world);

struct DevPlugin {
    std::string_view name() const { return "server::dev::DevPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::dev
