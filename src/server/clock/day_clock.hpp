#pragma once
// The day clock's per-tick advance, the clock message and when it goes to whom, and the
// bounds of the admin clock commands. Systems take their inputs explicitly.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/entity.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/app.hpp"

namespace engine {
class World;
}

namespace server::clock {

using server::DayClock;
using server::WeatherTick;

inline constexpr std::uint64_t TICKS_PER_SECOND = 64;
// 10 seconds at 32 replication ticks a second.
inline constexpr std::uint32_t BROADCAST_EVERY = 320;
// One float step below the largest float under 1: the receiver's fraction stays below 1.
inline constexpr float MAX_SENT_DAY_FRACTION = 0.99999988f;

// One simulation tick. `sim_paused`: the tick is a queued step while the simulation is halted,
// so clients must see it at once.
void advance_clock(DayClock& clock, WeatherTick& weather, bool sim_paused);

game::protocol::world_msg::Clock clock_message(std::uint32_t replication_tick, const DayClock& clock,
                                               const WeatherTick& weather, bool effective_paused);

// Kept by the broadcast between runs: the paused flag the last broadcast to all carried.
struct BroadcastState {
    bool last_paused = false;
};

// Whether this replication tick's clock goes to all clients; when it does, clears the
// clock's change flag and remembers the paused flag sent.
bool decide_broadcast(std::uint32_t replication_tick, DayClock& clock, BroadcastState& state, bool effective_paused);

// Once per replication tick: sends the clock message to all clients, or else one direct
// message to each client in `joined` (those that joined since the previous run).
void broadcast_clock(engine::World& world, BroadcastState& state, std::span<const engine::Entity> joined);

// Applies an admin clock command; returns the refusal reason, or nothing when accepted
// (then the clock's change flag is set).
std::optional<std::string_view> apply_clock_command(DayClock& clock, const game::protocol::AdminCmd& cmd);

inline constexpr std::string_view DAY_FRACTION_RANGE = "day_fraction not in 0..1";
inline constexpr std::string_view DAY_LENGTH_RANGE = "day_len_s not in 60..=86400";

}  // namespace server::clock
