#pragma once
// The day clock: its resources and start, its per-tick advance, the clock message and when it
// goes to whom, the cloud time and the bounds of the admin clock commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/entity.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"

namespace engine {
class World;
}

namespace server::clock {

// A new world's clock, and the shortest day.
inline constexpr double NEW_DAY_FRACTION = 0.375;
inline constexpr float NEW_DAY_LENGTH_S = 3600.0f;
inline constexpr float MIN_DAY_LENGTH_S = 60.0f;

struct DayClock {
    double day_fraction = NEW_DAY_FRACTION;  // 0 <= f < 1
    float day_len_s = NEW_DAY_LENGTH_S;
    bool paused = false;
    // Set since the last broadcast to all: the next one goes to all.
    bool changed = false;
};

// The weather's tick counter: the simulation ticks the clock advanced, plus the cloud time's
// start offset at twice the replication tick's rate.
struct WeatherTick {
    std::uint64_t value = 0;
};

// The fraction reduced into [0, 1).
double reduce_day_fraction(double f);

// The clock the app starts from. A fraction that is not a finite number or a length below
// 60 s (or not a number) would stall or poison every later step: each takes its default.
// A finite fraction is reduced into [0, 1).
DayClock start_clock(double day_fraction, float day_len_s, bool paused);

// Starts the weather time at `seconds`: the replication tick moves on by the time's
// replication ticks and the weather tick becomes twice as many.
void apply_cloud_time(engine::World& world, double seconds);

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
