#pragma once
// The pause menu over the game, as the program adds it after the play layer:
//
//   app.add_plugin(client::pause::PausePlugin{});
//
// Escape (the shell's overlay stack) puts kind 4 into Overlays; while it is
// there the menu is built under each HUD root, and in a local world that no one
// else has joined the world server is told "pause" (and "resume" on close).
// Photo mode (kind 6) and the settings page over the menu (kind 5) belong here too.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "game/net/address.hpp"

namespace client::pause {

inline constexpr std::uint8_t KIND_PALETTE = 3;
inline constexpr std::uint8_t KIND_PAUSE = 4;
inline constexpr std::uint8_t KIND_SETTINGS = 5;
inline constexpr std::uint8_t KIND_PHOTO = 6;

// Resource: "pause" was written to the local world server and "resume" not since.
struct PauseState {
    bool paused = false;
};

// Resource: what the menu's card shows, computed the first time the menu opens.
struct WorldCard {
    std::optional<std::uint64_t> seed;
    std::string name;
    std::string terrain;
    std::chrono::steady_clock::time_point session_start{};
    std::optional<game::net::SocketAddr> address;  // open to the network under it
    std::string_view mode = "Creative";
    std::uint64_t base_play_seconds = 0;
    std::uint16_t player_limit = 64;
    bool local = false;
};

struct PausePlugin {
    std::string_view name() const { return "client::pause::PausePlugin"; }
    void build(engine::App& app) const;
};

// What send_pause_lines writes this frame, and the pause state after it.
enum class PauseLine : std::uint8_t { None, Pause, Resume };
struct PauseStep {
    PauseLine line = PauseLine::None;
    bool paused = false;
};
PauseStep pause_step(bool local_server, bool menu_open, std::size_t names, bool paused);

void open_pause_on_request(engine::World& world);
void send_pause_lines(engine::World& world);
// Opens the settings page while kind 5 is listed and closes it when it is not.
void sync_settings_page(engine::World& world);

}  // namespace client::pause
