#pragma once
// What the front end's panels share without including each other: the start
// page from the command line, and the registry through which the main menu
// finds the panels it opens and a panel's Back finds the menu.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/system.hpp"

namespace client::shell {

inline constexpr std::uint8_t PAGE_WORLDS = 0;
inline constexpr std::uint8_t PAGE_SERVERS = 1;
inline constexpr std::uint8_t PAGE_SETTINGS = 2;

// Resource, from --notice and --page.
struct StartPage {
    std::optional<std::string> notice;
    std::optional<std::uint8_t> page;
};

// Marker of a main menu root: a panel that opens closes every one of them.
struct MenuRoot {};

// Resource, made by the first plugin that registers (init_resource). A panel
// registers its one-shot open system under its name ("worlds", "servers",
// "settings"); the menu shows the entry of a panel only when it is
// registered. `show_menu` rebuilds the main menu, for a panel's Back.
// `hints` holds the line under a menu entry, by the entry's id.
struct MenuPanels {
    std::map<std::string, engine::SystemId, std::less<>> open;
    std::optional<engine::SystemId> show_menu;
    std::map<std::string, std::string, std::less<>> hints;
};

}  // namespace client::shell
