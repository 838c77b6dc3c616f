#pragma once
// The day clock in the app: the admin clock commands, its advance in each simulation step and
// its broadcast once per replication tick.
#include <string_view>

#include "engine/app.hpp"
#include "server/clock/day_clock.hpp"

namespace server::clock {

inline constexpr std::string_view ADVANCE_CLOCK = "server::clock::advance_clock_system";
inline constexpr std::string_view BROADCAST_CLOCK = "server::clock::broadcast_clock_system";

// Needs DayClock, WeatherTick and SimControl.
void advance_clock_system(engine::World& world);

// The clock message to all clients or to the sessions added since its previous run.
class BroadcastClockSystem {
public:
    void operator()(engine::World& world);

private:
    BroadcastState state_;
};

// Needs DayClock (inserted by the app assembly), ServerStats and SimSet's place in the fixed tick.
struct ClockPlugin {
    std::string_view name() const { return "server::clock::ClockPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::clock
