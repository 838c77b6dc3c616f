/*
 * Maps screen names to opener functions, held as a world resource. Panels register through
 * register_screen, and open_screen later looks up the name and calls the opener with the world.
 */
#include "client/shell/screen_registry.hpp"

#include <algorithm>

namespace client::shell {

void ScreenRegistry::add(std::string_view name, ScreenOpener open) {
    const auto it = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.first == name; });
    if (it != screens.end()) {
        it->second = open;
    } else {
        screens.emplace_back(std::string(name), open);
    }
}

bool ScreenRegistry::has(std::string_view name) const {
    return std::any_of(screens.begin(), screens.end(), [&](const auto& s) { return s.first == name; });
}

void register_screen(engine::World& world, std::string_view name, ScreenOpener open) {
    world.init_resource<ScreenRegistry>().add(name, open);
}

bool open_screen(engine::World& world, std::string_view name) {
    // Looking up a screen does not create the registry; only registering does.
    const auto* registry = world.get_resource<ScreenRegistry>();
    if (!registry) return false;
    for (const auto& [n, open] : registry->screens) {
        if (n != name) continue;
        open(world);
        // Returns right after the call, because an opener that registers another screen may
        // reallocate the vector being walked.
        return true;
    }
    return false;
}

}  // namespace client::shell
