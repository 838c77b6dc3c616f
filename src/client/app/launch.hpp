#pragma once
// The interactive app's own launch options, read and checked in a fixed
// order before anything is built; the settings file list and the player name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/app/window.hpp"
#include "client/play/play_layer.hpp"
#include "client/shell/settings_store.hpp"
#include "client/ui/shell_types.hpp"
#include "game/cli.hpp"

namespace client::app {

using play::AUTOPILOT_ROUTE_COUNT;
using play::AUTOPILOT_ROUTES;

struct AutopilotRoute {
    std::uint8_t index = 0;
    friend bool operator==(const AutopilotRoute&, const AutopilotRoute&) = default;
};

// The word alone; "firewatch" and "skywatch" are the caller's.
std::expected<AutopilotRoute, std::string> parse_autopilot(std::string_view word);

using ui::UiOpenRequest;
std::expected<UiOpenRequest, std::string> parse_ui_open(std::string_view word);

struct Sunset {
    friend bool operator==(const Sunset&, const Sunset&) = default;
};
using SkywatchAt = std::variant<std::monostate, float, Sunset>;  // none, hours, sunset
std::expected<SkywatchAt, std::string> parse_skywatch_at(std::string_view text);
// --lightwatch-at: night (0), noon (1) or sun:<deg> (2, the degrees 0 to 90); the error is the reason alone.
struct LightwatchAt {
    std::int32_t mode = 0;
    float degrees = 0.0f;
};
std::expected<LightwatchAt, std::string> parse_lightwatch_at(std::string_view text);

enum class MenuPage : std::uint8_t { Worlds = 0, Servers = 1, Settings = 2 };

struct UiFlags {
    std::optional<std::string> notice;
    std::optional<MenuPage> page;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> settings;
    bool automated = false;
    std::optional<std::string> singleplayer;
    bool open = false;
    std::optional<std::filesystem::path> update_report;
    bool update_auto = false;
    std::optional<std::filesystem::path> skywatch_out;
    SkywatchAt skywatch_at;
    std::optional<WindowPlacement> window;
    bool reduce_motion = false;
    std::optional<bool> creatures;
    std::optional<UiOpenRequest> ui_open;
};

struct LaunchOptions {
    UiFlags flags;
    std::optional<AutopilotRoute> route;
    std::optional<std::string> autopilot_word;
    std::optional<std::filesystem::path> frametime_out;
    std::optional<std::string> name;
};

// Steps 1 to 12 of the launch reading; the error is the message for status 2.
std::expected<LaunchOptions, std::string> read_launch_options(const game::cli::ParsedArgs& args);

// Automated: --name, else "player-{pid}"; nothing is saved. Interactive: --name as given (saved
// when it is a valid name), else the saved name, possibly none.
std::optional<std::string> resolve_player_name(const std::optional<std::string>& given, bool automated,
                                               std::uint32_t pid, const shell::SettingsFiles& files);

}  // namespace client::app
