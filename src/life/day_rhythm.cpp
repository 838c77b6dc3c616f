/*
 * Derives the daily schedule, the starting needs and the movement of dormant creatures from time,
 * seed and ids. Sun elevation decides the schedule byte, which schedule_start turns into a
 * starting state. Nothing is stored and the random values are hashes, so equal inputs give equal
 * results.
 */
#include "life/day_rhythm.hpp"

#include <algorithm>
#include <cmath>

#include "life/herd_hash.hpp"

namespace life {

namespace {
constexpr double PI = 3.14159265358979323846;
// Scales to 80 percent, so an input of 1 gives 204 and 0.5 gives 102; a creature never starts with
// a full need.
std::uint8_t need_byte(float u) {
    return static_cast<std::uint8_t>(std::clamp(std::round(std::min(1.0f, 0.8f * u) * 255.0f), 0.0f, 255.0f));
}
}  // namespace

// Peaks at 45 degrees at noon (0.5), crosses 0 at 0.25 and 0.75 and reaches -45 at midnight.
float sun_elevation(double day_fraction) {
    const double a = (day_fraction - 0.5) * 2.0 * PI;
    return static_cast<float>(std::asin(std::clamp(0.70710677 * std::cos(a), -1.0, 1.0)) * 57.29578);
}

std::uint8_t schedule_byte(const Species& s, float elevation) {
    if (!s.active_below) return elevation >= NIGHT_BELOW ? 1 : 0;
    return elevation < *s.active_below ? 3 : 2;
}

Start schedule_start(std::uint8_t schedule) {
    // The first numbers match the Behaviour ids Bed, Graze, Rest and Wander. The 255 of a short
    // absence falls through to the default Start.
    static constexpr Start STARTS[4] = {{7, 2}, {0, 0}, {3, 0}, {1, 0}};
    return schedule < 4 ? STARTS[schedule] : Start{};
}

Drift dormant_drift(const Species& s, std::uint64_t id, float home_x, float home_z, float x, float z,
                    std::uint64_t last_tick, std::uint64_t now, std::uint64_t seed, float elevation) {
    // A last tick in the future counts as no absence; the unsigned subtraction would otherwise
    // wrap to a huge one.
    return dormant_drift_after(s, id, home_x, home_z, x, z, last_tick > now ? 0 : now - last_tick, now, seed, elevation);
}

Drift dormant_drift_after(const Species& s, std::uint64_t id, float home_x, float home_z, float x, float z,
                          std::uint64_t away_ticks, std::uint64_t now, std::uint64_t seed, float elevation) {
    Drift d{x, z, 0.0f, 255};
    const double elapsed = static_cast<double>(away_ticks) / 64.0;
    d.elapsed_s = static_cast<float>(elapsed);
    // Under a minute (3840 ticks) the position stays and the schedule remains 255.
    if (elapsed < 60.0) return d;
    // The target changes only every 19200 ticks, which is 300 seconds.
    std::uint64_t h = mix(((now / 19200) ^ seed) + GOLDEN);
    h = mix((h ^ id) + GOLDEN);
    h = mix((h ^ (STREAM_DRIFT << 32)) + GOLDEN);
    const double angle = static_cast<double>(h >> 40) * (1.0 / 16777216.0) * 2.0 * PI;
    // The square root spreads targets evenly over the disc instead of crowding them at home.
    const double r = std::sqrt(static_cast<double>(((h >> 16) ^ (h >> 47)) & 0xFFFFFF) * (1.0 / 16777216.0));
    const double radius = s.home_radius;
    const double tx = home_x + std::cos(angle) * r * 0.7 * radius;
    const double tz = home_z + std::sin(angle) * r * 0.7 * radius;
    double sx = tx - x, sz = tz - z;
    const double len = std::sqrt(sx * sx + sz * sz);
    // Caps the pace at 0.3 blocks per second: after 60 seconds, at most 18 blocks.
    const double most = elapsed * 0.3;
    if (len > most && len > 0.0) {
        sx *= most / len;
        sz *= most / len;
    }
    double nx = x + sx, nz = z + sz;
    const double ox = nx - home_x, oz = nz - home_z;
    const double away = std::sqrt(ox * ox + oz * oz);
    // A start far outside the home circle may still end beyond it, so the result is pulled back to
    // the edge.
    if (away > radius) {
        nx = home_x + ox * radius / away;
        nz = home_z + oz * radius / away;
    }
    d.x = static_cast<float>(nx);
    d.z = static_cast<float>(nz);
    d.schedule = schedule_byte(s, elevation);
    return d;
}

Needs starting_needs(std::uint64_t seed, std::uint64_t herd, std::uint8_t index) {
    const std::uint64_t a = sm(creature_key(herd, index) ^ sm(seed));
    return Needs{need_byte(unit(sm(a ^ (STREAM_HUNGER << 32)))), need_byte(unit(sm(a ^ (STREAM_FATIGUE << 32))))};
}

std::uint64_t ticks_until_day(double day_fraction, double day_length_s) {
    // A full day is the answer if none of the 255 steps finds daylight. The search starts one step
    // ahead, so even by day the wait is at least one step: 300 ticks for a 1200-second day.
    int steps = 256;
    for (int i = 1; i <= 255; ++i) {
        const double f = std::fmod(day_fraction + i / 256.0, 1.0);
        if (sun_elevation(f) >= NIGHT_BELOW) {
            steps = i;
            break;
        }
    }
    return static_cast<std::uint64_t>(day_length_s * steps / 256.0 * 64.0);
}

}  // namespace life
