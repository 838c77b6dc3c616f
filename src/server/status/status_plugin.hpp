#pragma once
// The status port in the app: opened once at start-up next to the game port, served every
// update from the cached reply.
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "server/status/status_port.hpp"

namespace server::status {

// The names of the systems this header's code adds.
inline constexpr std::string_view STATUS_RESPONDER = "server::status::status_responder";
inline constexpr std::string_view STATUS_STARTUP = "server::status::status_startup";

// Without a port (`--status off`, no port above the game port, a failed bind) nothing is served.
struct StatusState {
    std::optional<StatusPort> port;
};

// Binds next to the game address the transport holds, else the --bind address.
// Needs ServerConfig and StatusState.
void status_startup(engine::World& world);

// Answers the queries waiting on the port; the player count is that of the admitted clients.
void status_responder(engine::World& world);

// The "status" section of the metrics report: zeros without a port.
base::json::Value status_metrics_section(const engine::World& world);

struct StatusPlugin {
    std::string_view name() const { return "server::status::StatusPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::status
