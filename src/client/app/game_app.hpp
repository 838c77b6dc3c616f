#pragma once
// The interactive client: its launch options checked, the graphics record
// resolved, the window opened and the play layer built, in a fixed order.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "client/app/entry.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::app {

// Resource: seconds a benchmark runs.
struct BenchSeconds {
    std::uint32_t value = 60;
};

// Starts the agent bridge of --agent-bridge NAME in a built app; the program gives it, since the
// bridge sits above the app in the include order.
using AgentBridgeInstall = std::function<base::Status(engine::App&, std::string_view name)>;

// Builds, runs and drops the game app; returns its exit status. An option error ends the
// process with status 2 before anything is built. The program gives the terrain's plugins.
int build_game_app(const game::cli::ParsedArgs& args, const RunPlan& plan,
                   const std::function<void(engine::App&)>& terrain_plugins,
                   const AgentBridgeInstall& agent_bridge = {});

}  // namespace client::app
