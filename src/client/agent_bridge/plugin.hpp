#pragma once
// The agent bridge: with --agent-bridge NAME the client serves its developer-bridge endpoint,
// paired with itself, and answers the agent methods from the main thread, a few a frame.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/devbridge/endpoint.hpp"
#include "game/devbridge/params.hpp"

namespace client::agent_bridge {

inline constexpr std::string_view LOG = "agent bridge";
inline constexpr std::string_view DEVTOOL_FOLDER = "target/devtool";

struct AgentBridgePlugin {
    std::string_view name() const { return "client::agent_bridge::AgentBridgePlugin"; }
    void build(engine::App& app) const;
};

// Starts the endpoint under target/devtool/NAME of the working folder and adds the plugin. On
// failure the app holds nothing of the bridge.
base::Status install_agent_bridge(engine::App& app, std::string_view name);

// Rewrites the endpoint's endpoint.json from its present identity.
base::Status publish_endpoint(const game::devbridge::BridgeEndpoint& endpoint);

// Up to four queued calls, oldest first, then the commands they queued.
void pump_bridge_calls(engine::World& world);
// The same over any source of calls; returns how many ran.
std::size_t pump_calls(engine::World& world, const std::function<std::optional<game::devbridge::BridgeCall>()>& take);

// On each entry into and exit from the connected state: the lease goes, the connection
// generation moves on (a new run id when it wraps), the endpoint file is rewritten and the
// running operations are interrupted.
void session_generation_system(engine::World& world);

game::devbridge::MethodResult bridge_schema(engine::World& world, const base::json::Value& params);

}  // namespace client::agent_bridge
