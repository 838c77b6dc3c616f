/*
 * Drains the input queues into player states once per tick. apply_player_input lists the clients,
 * builds one view of the world for all of them and calls movement_tick for each, which spends the
 * client's credit on queued inputs, runs one movement step per input and returns a state only if
 * it changed. Counters gather in MovementStats, which players_metrics_section reports as JSON.
 */
#include "server/movement/movement_tick.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "engine/query.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/player_movement.hpp"
#include "server/movement/player_wind.hpp"
#include "server/movement/server_move_world.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/movement/step.hpp"

namespace server::movement {

namespace {

using game::protocol::PlayerInput;
using game::protocol::PlayerState;

// Counts the depth left after this tick's inputs were taken; 0 to 16 fit the histogram's 17 slots.
void count_depth(InputSession& s) { ++s.queue_depth_histogram[s.input_queue.size()]; }

}  // namespace

std::optional<PlayerState> movement_tick(InputSession& s, const PlayerState* state,
                                         const voxel_core::movement::MoveWorld& world, MovementStats& stats,
                                         const StepWind& wind) {
    // Credit 0 with 3 queued: one input runs and the credit is 0 again. Credit 5 with 6 queued: it
    // rises to 6, four inputs run and 2 remain. Credit saved in quiet ticks is what lets a late
    // burst catch up.
    const std::uint32_t credit = s.input_credit;
    s.input_credit = std::min(credit + 1, MAX_CREDIT);
    const std::uint32_t allowance = std::min(credit + 1, MAX_INPUTS_PER_TICK);
    const std::size_t n = std::min<std::size_t>(allowance, s.input_queue.size());
    // Without a state the inputs stay queued and the credit keeps growing up to its cap.
    if (n == 0 || state == nullptr) {
        count_depth(s);
        return std::nullopt;
    }
    voxel_core::movement::MoveState moving = game::protocol::move_state_of(*state);
    PlayerInput last;
    for (std::size_t i = 0; i < n; ++i) {
        last = s.input_queue.front();
        s.input_queue.pop_front();
        // Asked before the step, since the step changes `moving`.
        const voxel_core::movement::Vec3f push = wind ? wind(moving, last.seq) : voxel_core::movement::Vec3f{};
        const auto report = voxel_core::movement::movement_step(moving, game::protocol::move_input_of(last), world, push);
        stats.boat_ticks += moving.in_boat ? 1 : 0;
        stats.pushed_ticks += report.pushed ? 1 : 0;
    }
    // Cannot wrap below zero: n is at most the old credit + 1 and at most 4, which is under the
    // cap of 16.
    s.input_credit -= static_cast<std::uint32_t>(n);
    count_depth(s);
    PlayerState next = game::protocol::packed_player_state(moving, *state, last);
    if (next == *state) return std::nullopt;
    return next;
}

void apply_player_input(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<engine::Entity, engine::Entity>> clients;
    world.query<const players::ClientSession>().each(
        [&](engine::Entity e, const players::ClientSession& s) { clients.emplace_back(e, s.player); });
    // The view remembers a chunk by plain pointer, so it is made anew for each call and not kept
    // between ticks.
    const ServerMoveWorld view(world.resource<world::World>(), world.get_resource<game::objects::WorldObjects>(),
                               world.get_resource<fluids::FluidSim>());
    MovementStats& stats = world.resource_mut<MovementStats>();
    const PlayerWind* weather = world.get_resource<PlayerWind>();
    for (const auto& [connection, player] : clients) {
        InputSession* input = world.get_mut<InputSession>(connection);
        if (input == nullptr) continue;
        const PlayerState* state = world.is_alive(player) ? world.get<PlayerState>(player) : nullptr;
        StepWind wind;
        if (weather != nullptr && weather->at != nullptr)
            wind = [&world, weather, c = connection](const voxel_core::movement::MoveState& m, std::uint32_t seq) {
                return weather->at(world, c, m.pos.x, m.pos.y, m.pos.z, seq);
            };
        // A result means that `state` was found, so get_mut has a component to write.
        if (auto next = movement_tick(*input, state, view, stats, wind)) *world.get_mut<PlayerState>(player) = *next;
    }
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        timings->phase_ms[runtime::span_index(runtime::Span::Players)].push_back(static_cast<float>(elapsed.count()));
    }
}

base::json::Value players_metrics_section(const engine::World& world) {
    const MovementStats* stats = world.get_resource<MovementStats>();
    if (stats == nullptr) return base::json::Value();
    base::json::Value out = base::json::Value::object();
    out.set("boat_ticks", stats->boat_ticks);
    out.set("pushed_ticks", stats->pushed_ticks);
    return out;
}

}  // namespace server::movement
