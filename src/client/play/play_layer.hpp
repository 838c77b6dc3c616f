#pragma once
// The step that turns an empty app into the in-game client: networking, the
// world's drawing, the play resources and systems, then the keyboard and
// mouse (or the autopilot), and the connection when a server and a name are known.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/shell/flow_types.hpp"
#include "client/sound/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "game/net/address.hpp"

namespace client::play {

// The routes are the play scripts' names, by kind value.
inline constexpr std::size_t AUTOPILOT_ROUTE_COUNT = autopilot::SCRIPT_KIND_COUNT;
inline constexpr const std::string_view (&AUTOPILOT_ROUTES)[AUTOPILOT_ROUTE_COUNT] = autopilot::SCRIPT_NAMES;

struct PlayOptions {
    bool audio_off = false;
    // The sound engine's options; none builds no sound ("--audio off").
    std::optional<sound::SoundOptions> sound;
    std::optional<std::string> player_name;
    std::optional<std::filesystem::path> frametime_out;
    std::uint32_t surface_width = 0, surface_height = 0;
    std::optional<std::string> admin_token;
    visuals::GraphicsSettings graphics;
    std::optional<game::net::SocketAddr> connect;
    std::optional<std::uint8_t> autopilot_route;
    std::optional<std::uint64_t> script_seed;
    // The screen flow's start options (data folder, settings path, whether the run is automated).
    shell::LaunchOptions flow;
    // The chunk meshes' plugins: the program gives them, as they sit above the app in the include order.
    std::function<void(engine::App&)> terrain_plugins;
};

// The world render set: the terrain, then the visuals with the run's graphics record.
void add_play_plugins(engine::App& app, const PlayOptions& options);

// Builds the game set onto the app; an error when the connection cannot be started.
base::Status build_play_layer(engine::App& app, const PlayOptions& options);

}  // namespace client::play
