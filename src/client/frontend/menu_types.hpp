#pragma once
// What the menu and its panels share: the start page from the command line,
// the marker of the menu's roots and the hint lines under its entries.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace client::frontend {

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

// Resource: the line under a menu entry, by the entry's id.
struct MenuHints {
    std::map<std::string, std::string, std::less<>> by_id;
};

}  // namespace client::frontend
