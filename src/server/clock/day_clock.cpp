/*
 * Keeps the time of day as a fraction that grows by a fixed step per simulation tick, with a
 * weather counter beside it. Admin commands and steps taken while the simulation is halted set the
 * clock's change flag; broadcast_clock builds the message and decide_broadcast consumes the flag
 * when the message goes to everyone. A pause of either the clock or the simulation is reported to
 * clients as paused, but only the clock's own pause stops the advance.
 */
#include "server/clock/day_clock.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "engine/log.hpp"
#include "engine/world.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/tick.hpp"
#include "server/runtime/runner.hpp"

namespace server::clock {

namespace {

constexpr std::string_view TARGET = "server::clock";
constexpr double REPLICATION_TICKS_PER_SECOND = 32.0;

}  // namespace

// fmod keeps the sign, so -0.25 stays -0.25 and becomes 0.75 after the addition. A tiny negative
// such as -1e-20 rounds to exactly 1.0 when 1 is added, hence the last test that turns it into 0.
double reduce_day_fraction(double f) {
    double r = std::fmod(f, 1.0);
    if (r < 0.0) r += 1.0;
    return r >= 1.0 ? 0.0 : r;
}

DayClock start_clock(double day_fraction, float day_len_s, bool paused) {
    DayClock clock;
    clock.day_fraction = std::isfinite(day_fraction) ? reduce_day_fraction(day_fraction) : NEW_DAY_FRACTION;
    clock.day_len_s = day_len_s >= MIN_DAY_LENGTH_S ? day_len_s : NEW_DAY_LENGTH_S;
    clock.paused = paused;
    return clock;
}

void apply_cloud_time(engine::World& world, double seconds) {
    const double ticks = std::round(seconds * REPLICATION_TICKS_PER_SECOND);
    // The negated test sends NaN and negative times to 0, and the cap keeps the conversion in
    // range, since converting an out-of-range double is undefined. Ten seconds give 320 ticks here
    // and 640 weather ticks.
    const std::uint32_t t = !(ticks > 0.0)          ? 0u
                            : ticks >= 4294967295.0 ? 4294967295u
                                                    : static_cast<std::uint32_t>(ticks);
    // 32-bit and wrapping, like every replication tick.
    world.resource_mut<game::replication::ReplicationTick>().value += t;
    // Widened before doubling, so that a large `t` does not wrap at 32 bits.
    world.resource_mut<WeatherTick>().value = 2 * static_cast<std::uint64_t>(t);
    engine::log::info(TARGET, "cloud time starts at {:.1f} s (tick {})", seconds, t);
}

void advance_clock(DayClock& clock, WeatherTick& weather, bool sim_paused) {
    // A paused clock holds the weather still as well as the day.
    if (clock.paused) return;
    // With a day of 3600 s the step is 1 / (3600 * 64), or 1/230400 of a day per tick. A length of
    // zero would divide by zero, so day_len_s must stay positive.
    const double step = 1.0 / (static_cast<double>(clock.day_len_s) * static_cast<double>(TICKS_PER_SECOND));
    double f = std::fmod(clock.day_fraction + step, 1.0);
    if (f < 0.0) f += 1.0;
    clock.day_fraction = f;
    ++weather.value;
    if (sim_paused) clock.changed = true;
}

game::protocol::world_msg::Clock clock_message(std::uint32_t replication_tick, const DayClock& clock,
                                               const WeatherTick& weather, bool effective_paused) {
    game::protocol::world_msg::Clock m;
    m.tick = replication_tick;
    // A double just below 1, such as 0.99999999, rounds to 1.0 as a float, so the bound is applied
    // after the cast.
    m.day_fraction = std::min(static_cast<float>(clock.day_fraction), MAX_SENT_DAY_FRACTION);
    m.day_len_s = clock.day_len_s;
    m.paused = effective_paused ? 1 : 0;
    m.m = weather.value;
    return m;
}

bool decide_broadcast(std::uint32_t replication_tick, DayClock& clock, BroadcastState& state, bool effective_paused) {
    // Ticks 320 and 640 send to all regardless; in between, a set change flag or a paused state
    // different from the last one sent does. When none holds, both the flag and the state are left
    // as they are.
    const bool to_all =
        replication_tick % BROADCAST_EVERY == 0 || clock.changed || effective_paused != state.last_paused;
    if (to_all) {
        clock.changed = false;
        state.last_paused = effective_paused;
    }
    return to_all;
}

void broadcast_clock(engine::World& world, BroadcastState& state, std::span<const engine::Entity> joined) {
    using game::protocol::world_msg::WorldMsg;
    using game::replication::SendMode;
    using game::replication::ToClients;
    const std::uint32_t tick = world.resource<game::replication::ReplicationTick>().value;
    DayClock& clock = world.resource_mut<DayClock>();
    const bool effective_paused = clock.paused || world.resource<runtime::SimControl>().paused;
    const WorldMsg msg{clock_message(tick, clock, world.resource<WeatherTick>(), effective_paused)};
    if (decide_broadcast(tick, clock, state, effective_paused)) {
        world.send(ToClients<WorldMsg>{SendMode::broadcast(), msg});
        // The broadcast already reaches the joined clients, so a direct message would only repeat
        // it.
        return;
    }
    for (engine::Entity e : joined) world.send(ToClients<WorldMsg>{SendMode::direct(e), msg});
}

std::optional<std::string_view> apply_clock_command(DayClock& clock, const game::protocol::AdminCmd& cmd) {
    namespace admin = game::protocol::admin;
    std::optional<std::string_view> refused;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, admin::SetTime>) {
                // The negated form also refuses NaN.
                if (!(c.day_fraction >= 0.0f && c.day_fraction < 1.0f)) refused = DAY_FRACTION_RANGE;
                else clock.day_fraction = c.day_fraction;
            } else if constexpr (std::is_same_v<C, admin::SetDayLength>) {
                if (!(c.day_len_s >= 60.0f && c.day_len_s <= 86400.0f)) refused = DAY_LENGTH_RANGE;
                else clock.day_len_s = c.day_len_s;
            } else {
                // Takes each command type not named above, so a new one without a `paused` member
                // fails to compile here.
                clock.paused = c.paused;
            }
        },
        cmd.cmd);
    // A refused command leaves the clock untouched and unflagged; an accepted one sets the flag
    // even if the value is the same.
    if (!refused) clock.changed = true;
    return refused;
}

}  // namespace server::clock
