#pragma once
// Player input and movement: the input intake, the movement tick, the player bodies and the
// "players" metrics section.
#include <string_view>

#include "engine/app.hpp"

namespace server::movement {

// The names of the systems this header's code adds.
inline constexpr std::string_view ON_INPUT_BATCH = "server::on_input_batch";
inline constexpr std::string_view APPLY_PLAYER_INPUT = "server::apply_player_input";
inline constexpr std::string_view SYNC_PLAYER_BODIES = "server::sync_player_bodies";

struct MovementPlugin {
    std::string_view name() const { return "server::movement::MovementPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::movement
