/*
 * Builds repeating noise from hashed lattice points: value_noise blends the four corners around a
 * point, fbm stacks it at doubling frequencies, and cellular searches for the nearest hashed
 * feature points. Lattice coordinates are wrapped before hashing, so opposite tile edges meet
 * without a seam. No state is kept between calls; the seed and the arguments decide the result.
 */
#include "tools/asset_gen/noise.hpp"

#include <cmath>

namespace tools::asset_gen {

float value_noise(std::uint64_t seed, float x, float y, std::int64_t px, std::int64_t py) {
    const std::int64_t x0 = ifloor(x);
    const std::int64_t y0 = ifloor(y);
    const float tx = smooth(x - static_cast<float>(x0));
    const float ty = smooth(y - static_cast<float>(y0));
    const std::int64_t xa = wrap(x0, px), xb = wrap(x0 + 1, px);
    const std::int64_t ya = wrap(y0, py), yb = wrap(y0 + 1, py);
    const float a = lerp(hash01(seed, xa, ya), hash01(seed, xb, ya), tx);
    const float b = lerp(hash01(seed, xa, yb), hash01(seed, xb, yb), tx);
    return lerp(a, b, ty);
}

float fbm(std::uint64_t seed, float u, float v, int cells, int octaves, float gain, int stretch) {
    float sum = 0.0f;
    float amp = 1.0f;
    float norm = 0.0f;
    std::int64_t cx = cells;
    std::int64_t cy = static_cast<std::int64_t>(cells) * stretch;
    for (int o = 0; o < octaves; ++o) {
        // Coordinates and period double together, so u = 1 lands on the lattice point of u = 0 in
        // each octave; the seed shift gives each octave its own pattern.
        sum += amp * value_noise(seed + static_cast<std::uint64_t>(o) * 0x632be59bd9b4e019ULL,
                                 u * static_cast<float>(cx), v * static_cast<float>(cy), cx, cy);
        norm += amp;
        amp *= gain;
        cx *= 2;
        cy *= 2;
    }
    // Four octaves at gain 0.5 give a norm of 1.875. octaves must be at least 1, or this is 0 / 0.
    return sum / norm;
}

Cellular cellular(std::uint64_t seed, float u, float v, int cells) {
    const float x = u * static_cast<float>(cells);
    const float y = v * static_cast<float>(cells);
    const std::int64_t x0 = ifloor(x);
    const std::int64_t y0 = ifloor(y);
    Cellular out;
    float d1 = 1e9f, d2 = 1e9f;
    for (std::int64_t j = -1; j <= 1; ++j) {
        for (std::int64_t i = -1; i <= 1; ++i) {
            const std::int64_t gx = x0 + i, gy = y0 + j;
            const std::int64_t wx = wrap(gx, cells), wy = wrap(gy, cells);
            // The hash takes the wrapped cell but the position the unwrapped one, so a neighbour
            // across the tile edge keeps its point at the right distance.
            const float fx = static_cast<float>(gx) + 0.1f + 0.8f * hash01(seed, wx, wy, 1);
            const float fy = static_cast<float>(gy) + 0.1f + 0.8f * hash01(seed, wx, wy, 2);
            const float dx = fx - x, dy = fy - y;
            const float d = dx * dx + dy * dy;
            if (d < d1) {
                d2 = d1;
                d1 = d;
                out.id = hash01(seed, wx, wy, 3);
                out.cx = dx;
                out.cy = dy;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    out.f1 = std::sqrt(d1);
    out.f2 = std::sqrt(d2);
    return out;
}

}  // namespace tools::asset_gen
