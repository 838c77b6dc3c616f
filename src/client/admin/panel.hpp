#pragma once
// The admin panel: a small window of the administrator's tools over the game
// (fly speed, time of day, day length, pausing the day clock, night vision),
// opened with F2 and closed with F2 or Esc. Without an admin session the
// tools stay inert and each section says why.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/ui/panels.hpp"
#include "engine/app.hpp"
#include "engine/commands.hpp"

namespace client::ui {
struct UiFonts;
}

namespace client::admin {

using ui::AdminPanel;

// Resource: night vision on this screen (not saved).
struct NightVision {
    bool on = false;
};

struct AdminPanelNode {};
struct FlightTrack {};
struct FlightFill {};
struct FlightText {};
struct FlightNote {};
struct TimeText {};
struct TimeNote {};
struct ConnectedOnly {};
struct NightButton {};
struct NightNote {};

struct TimeButton {
    struct Preset {
        float fraction = 0.0f;
    };
    struct Pause {
        bool paused = false;
    };
    struct DayLength {
        float seconds = 0.0f;
    };
    std::variant<Preset, Pause, DayLength> value;
};

inline constexpr std::string_view NOT_ADMIN_NOTE =
    "not an admin: the server may run --admin-policy token; start the client with --admin-token-file <world>/admin.token";

// The fly-speed multiplier of a slider position t (0 left, 1 right): 0.1 to 25 on a log scale.
float slider_multiplier(float t);
// Where the fill ends for a multiplier, 0 to 1.
float fill_fraction(float multiplier);
// The flight read-out connected to a server: speed, the two speeds, moving, position; the second
// form writes it into `out`, which is cleared first.
std::string flight_text(float multiplier, float speed_m_s, const float position[3]);
void game_flight_text(std::string& out, float multiplier, float speed_m_s, const float position[3]);
// The same over the free camera: speed, its two speeds (fast with Shift), position, the chunks
// drawn and being meshed. Written into `out`, which is cleared first.
void free_camera_text(std::string& out, float multiplier, float base_m_s, float fast_m_s, const float position[3],
                      std::size_t chunks_rendered, std::size_t chunks_meshing);

struct PresetSun {
    float azimuth_deg = 0.0f;
    float elevation_deg = 0.0f;
};
// Where a time preset puts the sun on this machine alone.
PresetSun preset_sun(float fraction);
// The server clock's fraction that shows the sun's fraction for a day length (the inverse of the
// shown daylight).
float clock_fraction_for_daylight(float daylight, float day_len_s);
// "hh:mm · day N min · running" for the shown fraction of the day.
std::string time_text(float daylight, float day_len_s, bool paused);

// The stacking level of the panel as a root node: over the HUD and its overlays (0), the players
// tab (45) and the settings opened from the pause menu (50), which F2 opens it over and which
// would take its clicks; under name prompts, toasts and dialogs (100 and up). A screen that
// closes fades out at 40, so the open panel stays over that brief fade.
inline constexpr std::int32_t ADMIN_PANEL_Z = 70;

// Spawns the panel's outer node (a root node without a parent) with its hidden or shown root.
engine::Entity spawn_admin_panel(engine::Commands& commands, std::optional<engine::Entity> parent, bool open);
// Gives a panel root its children.
void build_admin_panel(engine::Commands& commands, const ui::UiFonts& fonts, engine::Entity root);

struct AdminPanelPlugin {
    bool offline = false;
    std::string_view name() const { return "client::admin::AdminPanelPlugin"; }
    void build(engine::App& app) const;
};

// The game's panel: the plugin with offline false and the panel spawned hidden at start-up.
void add_admin_panel_plugin(engine::App& app);

inline constexpr const char* TOGGLE_ADMIN_PANEL = "client::admin::toggle_admin_panel";

}  // namespace client::admin
