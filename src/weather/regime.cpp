/*
 * Derives a wind and three front waves from a seed, moves them to a moment and evaluates them at a
 * position. Control runs from make_regime through regime_at to front_at; the middle result carries
 * its own copy of the waves, so it can be reused for many positions at one time. No state is kept,
 * so times may be asked for in any order. gust_factor stands apart and takes only position, height
 * and tick.
 */
#include "weather/regime.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "weather/grid.hpp"

namespace weather {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr std::array<float, 3> WAVE_WEIGHTS = {1.0f, 0.6f, 0.35f};

// A negative bucket becomes its two's complement pattern: -1 turns into 2^64 - 1, and adding 1
// wraps to 0, so the neighbour taken by bucket_noise stays right across t = 0.
std::uint64_t bucket_bits(double v) {
    return static_cast<std::uint64_t>(base::saturating_cast<std::int64_t>(std::floor(v)));
}

// U of bucket m in `lane`, H = S(S(seed xor bucket)).
double bucket_unit(std::uint32_t seed, std::uint64_t bucket, std::uint64_t lane) {
    return static_cast<double>(whash_unit(whash_s(whash_s(std::uint64_t{seed} ^ bucket)), lane));
}

// Two buckets of `length` s blended by the fade of the fraction.
double bucket_noise(std::uint32_t seed, double t, double length, std::uint64_t lane) {
    const double m = std::floor(t / length);
    const double s = t / length - m;
    const std::uint64_t b = bucket_bits(m);
    const double u0 = bucket_unit(seed, b, lane);
    // The right end of one bucket is the left end of the next, which keeps the curve continuous.
    // With length 21600, t = 32400 gives m = 1 and s = 0.5, the mean of buckets 1 and 2.
    const double u1 = bucket_unit(seed, b + 1, lane);
    return u0 + (u1 - u0) * fade(s);
}

}  // namespace

double fade(double s) { return s * s * s * (s * (s * 6.0 - 15.0) + 10.0); }
float fade_f(float s) { return s * s * s * (s * (s * 6.0f - 15.0f) + 10.0f); }

WeatherRegime make_regime(std::uint32_t seed) {
    WeatherRegime r;
    r.seed = seed;
    std::array<std::uint64_t, 3> h{};
    // The same hash as bucket_unit makes for buckets 0 to 2, so lanes must stay distinct: 0, 1 and
    // 5 to 8 are used here, 4 and 9 to 11 in regime_at.
    for (std::uint64_t j = 0; j < 3; ++j) h[j] = whash_s(whash_s(std::uint64_t{seed} ^ j));
    const double theta0 = TWO_PI * static_cast<double>(whash_unit(h[0], 0));
    const double speed = 4.0 + 3.0 * static_cast<double>(whash_unit(h[0], 1));
    r.wind_u = static_cast<float>(speed * std::cos(theta0));
    r.wind_v = static_cast<float>(speed * std::sin(theta0));
    // Taken back from the rounded floats, not from theta0 and speed, so the waves are built on
    // exactly the wind that is stored.
    const double theta = std::atan2(static_cast<double>(r.wind_v), static_cast<double>(r.wind_u));
    const double wind_speed = std::hypot(static_cast<double>(r.wind_u), static_cast<double>(r.wind_v));
    for (std::size_t j = 0; j < 3; ++j) {
        FrontWave& w = r.waves[j];
        const double phi = theta + (2.0 * static_cast<double>(whash_unit(h[j], 6)) - 1.0) * std::numbers::pi / 6.0;
        w.dir_x = std::cos(phi);
        w.dir_z = std::sin(phi);
        w.wavelength_m = 40000.0 + 32000.0 * static_cast<double>(whash_unit(h[j], 5));
        w.speed_m_s = 1.6 * wind_speed;
        w.phase0 = static_cast<double>(whash_unit(h[j], 7));
        w.period_s = 28800.0 + 28800.0 * static_cast<double>(whash_unit(h[j], 8));
        w.weight = WAVE_WEIGHTS[j];
    }
    return r;
}

RegimeAt regime_at(const WeatherRegime& regime, double t) {
    RegimeAt at;
    at.t = t;
    at.waves = regime.waves;
    // At most 20 degrees either way, blended over six-hour buckets; the rotation below leaves the
    // wind speed unchanged.
    const double psi = (2.0 * bucket_noise(regime.seed, t, 21600.0, 4) - 1.0) * 0.34906584;
    const double u = static_cast<double>(regime.wind_u);
    const double v = static_cast<double>(regime.wind_v);
    at.wind_u = static_cast<float>(u * std::cos(psi) - v * std::sin(psi));
    at.wind_v = static_cast<float>(u * std::sin(psi) + v * std::cos(psi));
    for (std::size_t j = 0; j < 3; ++j) {
        const double n = bucket_noise(regime.seed, t, regime.waves[j].period_s, 9 + j);
        // Noise up to 0.2 silences a wave and from 0.8 gives its full weight; 0.5 on the second
        // wave gives 0.5 * 0.6 = 0.3.
        const float e = static_cast<float>(std::clamp((n - 0.2) / 0.6, 0.0, 1.0));
        at.amplitude[j] = (3.0f - 2.0f * e) * e * e * regime.waves[j].weight;
    }
    return at;
}

Forcing front_at(const RegimeAt& at, double x, double z) {
    std::array<float, 3> g{};
    std::array<double, 3> alpha{};
    int chosen = -1;
    for (std::size_t j = 0; j < 3; ++j) {
        const FrontWave& w = at.waves[j];
        const double p = (x * w.dir_x + z * w.dir_z - w.speed_m_s * at.t) / w.wavelength_m + w.phase0;
        alpha[j] = TWO_PI * (p - std::trunc(p));
        // Nonzero only within 0.09 turn of a crest, 3600 m for a 40 km wave. The divisor is 1
        // minus the threshold, so a crest reaches exactly the wave's amplitude.
        g[j] = std::max(static_cast<float>(std::cos(alpha[j])) - 0.8443279f, 0.0f) * at.amplitude[j] / 0.15567207f;
        if (g[j] > (chosen < 0 ? 0.0f : g[static_cast<std::size_t>(chosen)])) chosen = static_cast<int>(j);
    }
    if (chosen < 0) return {at.wind_u, at.wind_v, 0.0f, 0.0f};
    const float r = std::min(g[0] + g[1] + g[2], 1.0f);
    const FrontWave& w = at.waves[static_cast<std::size_t>(chosen)];
    // Phase grows along the direction of travel, so a negative sine marks a point that the crest
    // has already passed.
    const bool cold = std::sin(alpha[static_cast<std::size_t>(chosen)]) < 0.0;
    const double u = static_cast<double>(at.wind_u);
    const double v = static_cast<double>(at.wind_v);
    // The signed angle from the wind to the wave's direction. With 40 degrees between them and r =
    // 0.5, the turn is limited to 12.5 degrees and the speed is scaled by 1.2.
    double delta = std::atan2(w.dir_z * u - w.dir_x * v, w.dir_x * u + w.dir_z * v);
    const double limit = static_cast<double>(0.43633232f * r);
    delta = std::clamp(delta, -limit, limit);
    const double scale = 1.0 + 0.4 * static_cast<double>(r);
    return {static_cast<float>((u * std::cos(delta) - v * std::sin(delta)) * scale),
            static_cast<float>((u * std::sin(delta) + v * std::cos(delta)) * scale), r, cold ? r : 0.0f};
}

namespace {

constexpr std::uint64_t GUST = 0x47555354;

float gust_corner(std::uint64_t g, std::int64_t lx, std::int64_t lz) {
    const std::uint64_t X = static_cast<std::uint32_t>(lx);
    const std::uint64_t Z = static_cast<std::uint32_t>(lz);
    const std::uint64_t h = whash_s(whash_s(whash_s(g ^ GUST) ^ X) ^ Z);
    return 2.0f * unit24(h) - 1.0f;
}

struct Lattice {
    std::int64_t index = 0;
    float t = 0.0f;
};

// Floor division keeps cells 300 wide across zero: whole = -150 gives index -1 and s = 0.5. Taking
// the remainder in integers first preserves the fraction far from the origin.
Lattice lattice_of(std::int64_t whole, float frac) {
    const std::int64_t index = base::floor_div<std::int64_t>(whole, 300);
    const float s = (static_cast<float>(base::floor_mod<std::int64_t>(whole, 300)) + frac) / 300.0f;
    return {index, fade_f(s)};
}

float gust_bucket(std::uint64_t g, const Lattice& lx, const Lattice& lz) {
    const float a = gust_corner(g, lx.index, lz.index);
    const float b = gust_corner(g, lx.index + 1, lz.index);
    const float c = gust_corner(g, lx.index, lz.index + 1);
    const float d = gust_corner(g, lx.index + 1, lz.index + 1);
    const float ab = a + (b - a) * lx.t;
    const float cd = c + (d - c) * lx.t;
    return ab + (cd - ab) * lz.t;
}

}  // namespace

float gust_factor(std::int64_t x, float fx, std::int64_t z, float fz, float y, std::uint64_t tick) {
    // 1 up to y = 62, 1.25 at 162 and 1.5 from 262. NaN is caught first because clamp would pass
    // it on.
    const float height = std::isnan(y) ? 1.0f : std::clamp((y - 62.0f) / 400.0f + 1.0f, 1.0f, 1.5f);
    const std::uint64_t g = tick / 384;
    const float tau = static_cast<float>(tick % 384) / 384.0f;
    const Lattice lx = lattice_of(x, fx);
    const Lattice lz = lattice_of(z, fz);
    const float n0 = gust_bucket(g, lx, lz);
    const float n1 = gust_bucket(g + 1, lx, lz);
    const float n = n0 + (n1 - n0) * fade_f(tau);
    return (1.0f + 0.6f * n) * height;
}

}  // namespace weather
