#pragma once
// Seeded, tileable noise for the generated textures and sounds. Everything is
// plain float arithmetic on SplitMix64 hashes (no libm transcendental calls),
// so two runs and two compilers give the same bits.
#include <cstdint>

#include "base/hash.hpp"
#include "base/numeric.hpp"

namespace tools::asset_gen {

// A value in [0, 1) from a seed and three lattice coordinates.
inline float hash01(std::uint64_t seed, std::int64_t x, std::int64_t y, std::int64_t z = 0) {
    std::uint64_t h = base::splitmix64_mix(seed ^ (static_cast<std::uint64_t>(x) * 0x9e3779b97f4a7c15ULL));
    h = base::splitmix64_mix(h ^ (static_cast<std::uint64_t>(y) * 0xc2b2ae3d27d4eb4fULL));
    h = base::splitmix64_mix(h ^ (static_cast<std::uint64_t>(z) * 0x165667b19e3779f9ULL));
    return static_cast<float>(h >> 40) * (1.0f / 16777216.0f);
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
inline std::int64_t ifloor(float v) {
    const auto i = base::saturating_cast<std::int64_t>(v);
    return (static_cast<float>(i) > v) ? i - 1 : i;
}
inline float fract(float v) { return v - static_cast<float>(ifloor(v)); }
inline std::int64_t wrap(std::int64_t v, std::int64_t period) {
    const std::int64_t m = v % period;
    return m < 0 ? m + period : m;
}

// Value noise on a lattice of period px by py cells; (x, y) in cells.
float value_noise(std::uint64_t seed, float x, float y, std::int64_t px, std::int64_t py);

// Sum of octaves of value noise over the unit tile (u, v in [0, 1)); the first
// octave has `cells` cells across, each next one twice as many at `gain` of the
// amplitude. The result lies in [0, 1]. `stretch` scales the cell count along v.
float fbm(std::uint64_t seed, float u, float v, int cells, int octaves, float gain = 0.5f,
          int stretch = 1);

struct Cellular {
    float f1 = 0.0f;     // distance to the nearest feature point, in cells
    float f2 = 0.0f;     // to the second nearest
    float id = 0.0f;     // a value in [0, 1) of the nearest cell
    float cx = 0.0f;     // offset to the nearest feature point, in cells
    float cy = 0.0f;
};

// Worley noise over the unit tile with `cells` cells across, tileable.
Cellular cellular(std::uint64_t seed, float u, float v, int cells);

}  // namespace tools::asset_gen
