/*
 * Converts a fraction of the day between clock and solar time when nights are shortened, using one
 * table of knots read in either direction. The morning is interpolated and the afternoon mirrors
 * it; without knots the fraction passes through unchanged.
 */
#include "client/watch/solar_time.hpp"

#include <array>
#include <cmath>

namespace client::watch {

namespace {

// The knots of the morning half, solar and clock; none when the night is not shortened.
struct Knots {
    std::array<float, 4> solar;
    std::array<float, 4> clock;
};

bool knots_for(float day_length, Knots& k) {
    // A day length of 2400 gives n = 0.3 and h = 0.15, so solar 0.25 falls at clock 0.15. At 1440
    // n is 0.5 and no knots are made.
    const float n = 720.0f / day_length;
    if (!(n >= 0.0f && n < 0.5f)) return false;
    const float h = n * 0.5f;
    const float w = n >= 0.047227442f ? 0.023613721f : 2.0f * n * 0.023613721f;
    k.solar = {0.0f, SOLAR_DAWN, 0.25f, 0.5f};
    k.clock = {0.0f, h - w, h, 0.5f};
    return true;
}

// Piecewise linear through (from[i] -> to[i]) for x in [0, 0.5].
float through(float x, const std::array<float, 4>& from, const std::array<float, 4>& to) {
    std::size_t i = 0;
    if (x > from[1]) i = x <= from[2] ? 1 : 2;
    const float span = from[i + 1] - from[i];
    const float t = span > 0.0f ? (x - from[i]) / span : 0.0f;
    return to[i] + t * (to[i + 1] - to[i]);
}

float map_day(float x, const std::array<float, 4>& from, const std::array<float, 4>& to) {
    const float f = x - std::floor(x);
    if (f <= 0.5f) return through(f, from, to);
    // Mirrors about noon: 0.75 is looked up as 0.25 and subtracted from 1.
    float r = 1.0f - through(1.0f - f, from, to);
    r -= std::floor(r);
    return r >= 1.0f ? 0.0f : r;
}

}  // namespace

float solar_fraction_for_clock(float c, float day_length) {
    Knots k;
    if (!knots_for(day_length, k)) return c;
    return map_day(c, k.clock, k.solar);
}

float clock_fraction_for_solar(float s, float day_length) {
    Knots k;
    if (!knots_for(day_length, k)) return s;
    return map_day(s, k.solar, k.clock);
}

}  // namespace client::watch
