#pragma once
// The client starting itself again: the command line of the new client (the
// screen to reopen, the window placement, the data paths), and the start of
// that client before this one ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/world.hpp"

namespace client::shell {

struct RelaunchMenu {
    std::optional<std::string> page;  // "worlds", "servers" or "settings"
    std::optional<std::string> notice;
};
struct RelaunchSingleplayer {
    std::filesystem::path world;
    bool open = false;
};
using RelaunchTarget = std::variant<RelaunchMenu, RelaunchSingleplayer>;

struct RelaunchWindow {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::string mode = "windowed";  // "windowed", "borderless" or "fullscreen"
};

// Resource kept by the window layer: the primary window as it stands now.
struct WindowRecord {
    bool explicit_position = false;  // placed at a screen position, not automatic or centred
    std::int32_t x = 0, y = 0;
    std::uint32_t physical_width = 0, physical_height = 0;
    float scale_factor = 1.0f;
    std::optional<float> scale_factor_override;
    std::uint8_t mode = 0;  // 0 windowed, 1 borderless, 2 fullscreen
    // An automated run's window, parked off the desktop: its place is never passed on or saved.
    bool parked = false;
};

// The window for the new client: only at an explicit position and 320..=16384 logical px a side.
std::optional<RelaunchWindow> relaunch_placement(const WindowRecord& window);

std::vector<std::string> relaunch_args(const RelaunchTarget& target, const std::optional<RelaunchWindow>& window,
                                       const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& settings);

// The window placement for a new client, saved into the settings file first (a failure is
// logged, and the placement still given).
std::optional<RelaunchWindow> save_relaunch_placement(engine::World& world);

// Starts the program of LaunchOptions (this program when none is stored) with
// the target's arguments, the window's placement (saved to the settings too) and the run's data paths, lets it run on, and asks
// this client to end. A start that fails is logged, answers false, and this
// client goes on.
[[nodiscard]] bool relaunch_client(engine::World& world, const RelaunchTarget& target);

}  // namespace client::shell
