#pragma once
// The front end as the game app adds it:
//
//   app.add_plugin(client::frontend::FrontendPlugin{start_page, player_name});
//
// after the shell's UiPlugin and FlowPlugin. It brings the name dialog, the
// main menu over its key art, the server list and the settings screen.
#include <optional>
#include <string>
#include <string_view>

#include "client/frontend/menu_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "engine/app.hpp"
#include "game/net/address.hpp"

namespace client::frontend {

struct FrontendPlugin {
    StartPage start;
    std::optional<std::string> player_name;  // as resolved at start-up
    std::string_view name() const { return "client::frontend::FrontendPlugin"; }
    void build(engine::App& app) const;
};

// What the game app adds: the menu when no server is given, the name prompt
// when a server is given without a name, nothing when both are known.
void add_front_end(engine::App& app, StartPage start, std::optional<std::string> player_name,
                   std::optional<game::net::SocketAddr> connect);

}  // namespace client::frontend
