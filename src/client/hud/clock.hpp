#pragma once
// The status pill's day clock and players online, and the notices when the
// clock is paused, resumed or set.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/world.hpp"
#include "game/mirror/session.hpp"

namespace client::hud::pill {

// The shown time of day for a day fraction: the night takes 720 s of real
// time whatever the day length, the dawn its own short ramp.
float daylight_at(float f, float day_length);
// The clock fraction at server time t (32 units to a second of day length).
float daylight_now(const game::mirror::DayClock& clock, double t);

struct ClockTime {
    std::uint32_t hours = 0, minutes = 0;
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};
ClockTime clock_time(float fraction, float day_length);
// "HH:MM".
std::string clock_text(ClockTime t);

struct UpdateStatusPill {
    bool written = false;
    std::optional<ClockTime> shown;
    std::optional<std::size_t> online;
    void operator()(engine::World& w);
};

// The status pill's place: its own corner beside the compass where there is room, else below it.
void place_status_pill(engine::World& w);

struct AnnounceClockChanges {
    std::optional<game::mirror::DayClock> last;
    void operator()(engine::World& w);
};

}  // namespace client::hud::pill
