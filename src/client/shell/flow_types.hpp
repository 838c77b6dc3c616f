#pragma once
// The screen flow's state, launch options, messages and resources.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/entity.hpp"
#include "engine/time.hpp"
#include "game/net/address.hpp"

namespace client::shell {

enum class Screen : std::uint8_t { Menu = 0, Loading = 1, Playing = 2 };

struct LaunchOptions {
    std::optional<std::filesystem::path> data_dir;  // --data-dir
    std::optional<std::filesystem::path> settings;  // --settings
    std::optional<std::filesystem::path> program;   // the running program's file; a relaunch starts it
    // A lost connection or a failed world start ends the program with status 1.
    bool automated = false;
};

// Message: the connection that was up is gone.
struct ConnectionLost {};

// Marker resource: the player chose to leave the game; a drop after it is expected.
struct LeavingGame {};

// Where settings.json lives and whether it could not be read at start-up.
struct SettingsFile {
    std::optional<std::filesystem::path> path;
    bool unreadable = false;
};

// The saved player name; the name prompt saves what it confirms.
struct NameSetting {
    std::optional<std::string> name;
};

// Marker of the one camera that draws the menus.
struct MenuCamera {};

struct ConnectName {
    std::string name;
};
struct ConnectTarget {
    game::net::SocketAddr address;
    std::chrono::steady_clock::time_point started;
};

}  // namespace client::shell
