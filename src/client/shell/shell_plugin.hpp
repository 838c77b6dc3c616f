#pragma once
// The UI shell's plugins, as the app assembly adds them:
//
//   app.add_plugin(client::shell::UiPlugin{});
//   app.add_plugin(client::shell::FlowPlugin{launch, start});   // apps that connect
//   app.add_plugin(client::shell::ConnectionWatchPlugin{});     // the play set: raises ConnectionLost
//
// UiPlugin is the root of the interface (kit upkeep, toasts, fades, overlays,
// item pictures); FlowPlugin owns the Screen state, the connection start,
// what a lost connection shows and which camera draws (the menu camera out of
// play, the world cameras in play), and adds PathsPlugin. Scene captures add
// UiPlugin alone. FlowPlugin needs UiPlugin added before it.
#include <string_view>

#include "client/shell/flow_types.hpp"
#include "engine/app.hpp"

namespace client::shell {

struct UiPlugin {
    std::string_view name() const { return "client::shell::UiPlugin"; }
    void build(engine::App& app) const;
};

struct FlowPlugin {
    LaunchOptions launch;
    // Loading when a player name and a play target are both known, else Menu.
    Screen start = Screen::Menu;
    std::string_view name() const { return "client::shell::FlowPlugin"; }
    void build(engine::App& app) const;
};

// Logs the data paths' notices and the one summary line at start-up.
struct PathsPlugin {
    std::string_view name() const { return "client::shell::PathsPlugin"; }
    void build(engine::App& app) const;
};

// Watches the replication client and raises ConnectionLost when a connection
// that was up falls back to disconnected; logs the initial load once.
struct ConnectionWatchPlugin {
    std::string_view name() const { return "client::shell::ConnectionWatchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::shell
