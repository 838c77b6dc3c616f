#pragma once
// The day as creatures feel it: the sun's elevation, the schedule of each species, the drift of
// a stored herd around its home, and the starting needs of a new member.
#include <cstdint>

#include "life/creature_table.hpp"

namespace life {

inline constexpr float NIGHT_BELOW = -4.0f;

// Degrees, from the day clock's fraction in [0, 1).
float sun_elevation(double day_fraction);

// 0 bed, 1 graze for species without a rhythm; 2 rest, 3 wander for those with one.
std::uint8_t schedule_byte(const Species& s, float elevation);
// The activity and act a schedule byte starts with.
struct Start {
    std::uint8_t activity = 0;
    std::uint8_t act = 0;
};
Start schedule_start(std::uint8_t schedule);

struct Drift {
    float x = 0;
    float z = 0;
    float elapsed_s = 0;
    std::uint8_t schedule = 255;  // 255: under a minute away, no drift
};
Drift dormant_drift(const Species& s, std::uint64_t id, float home_x, float home_z, float x, float z,
                    std::uint64_t last_tick, std::uint64_t now, std::uint64_t seed, float elevation);
// The same for a herd stored `away_ticks` ago, whose stored tick may lie before this run's tick 0.
Drift dormant_drift_after(const Species& s, std::uint64_t id, float home_x, float home_z, float x, float z,
                          std::uint64_t away_ticks, std::uint64_t now, std::uint64_t seed, float elevation);

// Starting hunger and fatigue bytes of member `index` of herd `herd`.
struct Needs {
    std::uint8_t hunger = 0;
    std::uint8_t fatigue = 0;
};
Needs starting_needs(std::uint64_t seed, std::uint64_t herd, std::uint8_t index);

// Ticks from the day fraction until the sun next stands at -4 degrees or higher, in 1/256 day
// steps (a whole day when it never does).
std::uint64_t ticks_until_day(double day_fraction, double day_length_s);

}  // namespace life
