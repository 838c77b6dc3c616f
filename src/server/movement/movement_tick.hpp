#pragma once
// The movement tick: once per simulation tick every client's queued inputs, at most 4 and on
// average one a tick, go through the movement step into the player's PlayerState. An empty
// queue moves nothing, not even by gravity.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/movement/input_session.hpp"
#include "voxel_core/movement/move_world.hpp"
#include "voxel_core/movement/step.hpp"

namespace server::movement {

// Server-wide movement counters (the "players" section of the metrics report).
struct MovementStats {
    std::uint64_t boat_ticks = 0;    // steps that ended in a boat
    std::uint64_t pushed_ticks = 0;  // steps in which a water current pushed the player
};

// The wind on one step: (the state before the step, the input's number) -> m/s.
using StepWind = std::function<voxel_core::movement::Vec3f(const voxel_core::movement::MoveState&, std::uint32_t)>;

// One client's tick: credit, the inputs taken, the histogram. Returns the new state when it
// differs from `state`; none when nothing changed (or the player has no state). Without `wind`
// the steps have none.
std::optional<game::protocol::PlayerState> movement_tick(InputSession& session,
                                                         const game::protocol::PlayerState* state,
                                                         const voxel_core::movement::MoveWorld& world,
                                                         MovementStats& stats, const StepWind& wind = {});

// Every client with a session, timed into the players span. Needs the server World and MovementStats.
void apply_player_input(engine::World& world);

// The JSON object {"boat_ticks", "pushed_ticks"}.
base::json::Value players_metrics_section(const engine::World& world);

}  // namespace server::movement
