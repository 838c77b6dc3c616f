#pragma once
// An agent's input: held samples fed into the normal input stream one per fixed step, the
// systems that count and settle them, cancelling, and one validated block edit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/world.hpp"
#include "game/client_net/input.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"

namespace client::agent_bridge::input {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view NOT_READY = "not_connected: wait for connected Playing and player body";
inline constexpr std::uint32_t MAX_TICKS = 128;
inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 5000;

struct InputOperation {
    std::optional<std::uint32_t> first_sequence;
    std::optional<std::uint32_t> last_sequence;
    std::optional<std::uint32_t> release_sequence;
    Clock::time_point deadline;
    game::client_net::InputSource sample;
    std::uint64_t operation_id = 0;
    std::uint32_t requested = 0;
    std::uint32_t emitted = 0;
    std::uint32_t base_sequence = 0;
};

// Resource.
struct AgentInput {
    std::optional<std::string> holder;
    std::optional<InputOperation> operation;
    std::optional<game::client_net::InputSource> held;
};

// The writing methods of this file, in catalogue order: player.input, player.edit, operation.cancel.
game::devbridge::MethodTable input_methods();

game::devbridge::MethodResult player_input(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult operation_cancel(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult player_edit(engine::World& world, const base::json::Value& params);

// The sample of a player.input call, normalised like an input frame.
std::expected<game::client_net::InputSource, game::devbridge::BridgeError> parse_input_params(
    const game::devbridge::Params& params, const game::client_net::InputSource& current);

// Playing, connected and with a predicted body.
bool input_ready(const engine::World& world);

void end_input_operation(engine::World& world, std::string_view state, std::string_view reason);
void clear_control_lease(engine::World& world);
bool check_input_lease(engine::World& world);

// Whether the person at the window touched anything this step.
bool physical_input_seen(engine::World& world);

void input_outcome_system(engine::World& world);
void input_sequence_system(engine::World& world);
void input_ack_system(engine::World& world);

}  // namespace client::agent_bridge::input
