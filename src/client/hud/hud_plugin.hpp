#pragma once
// The in-game HUD, as the game app adds it after the UI shell:
//
//   app.add_plugin(client::shell::UiPlugin{});
//   app.add_plugin(client::hud::HudPlugin{});
//   // a HUD root per game camera, built once the fonts are ready:
//   client::ui::spawn_hud_root(commands, camera);
//
// Each frame the game app writes ViewHeading from the camera marked
// ChunkViewer (the compass follows it). KeyHints may be inserted from the
// "ui" settings section before the plugin is built.
#include <optional>
#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>

#include "client/ui/panels.hpp"
#include "engine/app.hpp"

namespace client::hud {

// No screen state (a harness), or the screen is Playing.
bool screen_playing(const engine::World& world);
// A HUD root's tree is built (it has children).
bool hud_built(const engine::World& world);
// The admin panel, and the players tab, are open.
bool admin_panel_open(const engine::World& world);
bool players_tab_open(const engine::World& world);

struct HudPlugin {
    std::string_view name() const { return "client::hud::HudPlugin"; }
    void build(engine::App& app) const;
};

// Whether the key hints (and the hotbar's slot numbers) are shown.
struct KeyHints {
    bool shown = true;
};

// The rotation of the game camera, as its owner last wrote it; none: the
// compass keeps its last state.
struct ViewHeading {
    std::optional<glm::quat> rotation;
};

namespace chat {
using ChatInput = ui::ChatInput;
}  // namespace chat

}  // namespace client::hud
