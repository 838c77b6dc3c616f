#pragma once
// Panels that other folders open by name, so a menu can open a panel whose folder builds on
// the menu's (the main menu opens "worlds" without knowing the single-player folder).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/world.hpp"

namespace client::shell {

using ScreenOpener = void (*)(engine::World&);

// Resource.
struct ScreenRegistry {
    std::vector<std::pair<std::string, ScreenOpener>> screens;

    // A second registration of a name replaces the first.
    void add(std::string_view name, ScreenOpener open);
    bool has(std::string_view name) const;
};

// Registers the opener, inserting the registry when it is missing.
void register_screen(engine::World& world, std::string_view name, ScreenOpener open);
// Opens the named screen; false when nothing is registered under the name.
bool open_screen(engine::World& world, std::string_view name);

}  // namespace client::shell
