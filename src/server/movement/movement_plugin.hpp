#pragma once
// Player input and movement: the input intake, the movement tick, the player bodies and the
// "players" metrics section. The tick's two systems sit in chain 1 of the fixed tick
// (app.cpp); the plugin registers the rest.
#include <string_view>

#include "engine/app.hpp"

namespace server::movement {

struct MovementPlugin {
    std::string_view name() const { return "server::movement::MovementPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::movement
