#pragma once
// The client's update flow, gathered in UpdatePlugin: reading update.json once on the first
// entry into the menu and starting the updater, turning presses of the card's button into
// download and restart requests, waiting for other copies of the game before a restart, the
// automatic presses of the test hook, and the update report.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/frontend/update_types.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "updater/install_source.hpp"

namespace client::frontend {

struct UpdatePlugin {
    std::string_view name() const { return "client::frontend::UpdatePlugin"; }
    void build(engine::App& app) const;
};

// Why updates are off ("not installed", "automated run", a refusal's text), or the source.
using UpdateConfig = std::variant<updater::SourceLocation, std::string>;
// The checks of update.json beside the installed program, in order.
UpdateConfig check_update_config(const std::optional<updater::InstallInfo>& install, bool automated,
                                 const UpdateHooks& hooks, const updater::SourceEnvironment& env);
// "Https(\"https://x\")": the source as the checking line shows it.
std::string source_debug(const updater::SourceLocation& source);

// The test hooks the restarted client gets: "--update-report=R", "--update-auto", "--exit-after 30".
std::vector<std::string> update_relaunch_args(const UpdateHooks& hooks, bool automated);

// Once per process (the first entry into the menu): the checks, then the updater and the link.
class ReadUpdateConfig {
public:
    void operator()(engine::World& w);

private:
    bool done_ = false;
};
void handle_update_press(engine::World& w);
void wait_for_game_processes(engine::World& w);
void restart_into_update(engine::World& w);

// Presses the card's button for the test hook, once for "Update" and once for "Restart to update".
class AutoPressUpdate {
public:
    void operator()(engine::World& w);

private:
    bool pressed_available_ = false;
    bool pressed_ready_ = false;
};

}  // namespace client::frontend
