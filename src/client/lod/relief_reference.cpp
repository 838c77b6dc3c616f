/*
 * Computes one texel's sun and sky values on the CPU by marching over a torus of heights.
 * relief_height_at wraps coordinates into the buffer and reports whether the texel is known;
 * horizon_angle_cpu uses it to find the horizon towards the sun and in eight directions around. A
 * march ends at the first unknown texel.
 */
#include "client/lod/relief_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numeric.hpp"

namespace client::lod {

namespace {

std::int32_t texel_of(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// The floored remainder keeps negative coordinates in range: with side 128, x -1 maps to 127. The
// buffer must hold side * side heights.
std::size_t torus_index(const ReliefWindow& w, std::int32_t x, std::int32_t z) {
    const auto side = static_cast<std::int64_t>(w.side);
    const auto tx = static_cast<std::size_t>(base::floor_mod(std::int64_t{x}, side));
    const auto tz = static_cast<std::size_t>(base::floor_mod(std::int64_t{z}, side));
    return tx + static_cast<std::size_t>(side) * tz;
}

bool inside(const ReliefWindow& w, std::int32_t x, std::int32_t z) {
    const std::int64_t half = w.side / 2;
    const std::int64_t dx = std::llabs(std::int64_t{x} - (std::int64_t{w.origin_x} + half));
    const std::int64_t dz = std::llabs(std::int64_t{z} - (std::int64_t{w.origin_z} + half));
    // Strict, so the window's first row and column count as outside: origin 0 and side 128 accept
    // 1 to 127.
    return std::max(dx, dz) < half;
}

constexpr float SUN_RAMP = 0.034906585f;  // 2 degrees

}  // namespace

ReliefHeight relief_height_at(std::span<const std::uint16_t> heights, const ReliefWindow& w, std::int32_t x,
                              std::int32_t z) {
    if (w.side <= 0) return {};
    const std::uint16_t h = heights[torus_index(w, x, z)];
    return {h != 0 && inside(w, x, z), static_cast<float>(h)};
}

ReliefTexel horizon_angle_cpu(std::span<const std::uint16_t> heights, const ReliefWindow& w, std::int32_t x,
                              std::int32_t z, glm::vec3 l) {
    const ReliefHeight here = relief_height_at(heights, w, x, z);
    if (!here.known) return {1.0f, 1.0f};
    const float h0 = here.height;
    const float flat = std::sqrt(l.x * l.x + l.z * l.z);
    const float elevation = std::atan2(l.y, flat);
    const float inv = 1.0f / flat;
    // With the sun straight overhead the inverse is infinite; a zero direction then avoids NaN
    // coordinates.
    const float ux = std::isfinite(inv) && inv > 0.0f ? l.x * inv : 0.0f;
    const float uz = std::isfinite(inv) && inv > 0.0f ? l.z * inv : 0.0f;
    const float fx = static_cast<float>(x);
    const float fz = static_cast<float>(z);

    float horizon = -1.5707964f;
    float d = 4.0f;
    for (int k = 0; k < 16; ++k, d *= 1.6f) {
        const ReliefHeight s = relief_height_at(heights, w, texel_of(ux * (d / 4.0f) + fx + 0.5f),
                                                texel_of(d / 4.0f * uz + fz + 0.5f));
        if (!s.known) break;
        // The extra -1 keeps level ground from shading itself: equal heights at distance 4 give
        // about -14 degrees.
        const float angle = std::atan((s.height - h0 - 1.0f) / d);
        if (!std::isnan(angle)) horizon = std::max(horizon, angle);
    }
    ReliefTexel out;
    // A sun exactly on the horizon gives 0.5; one degree above gives 1 and one below gives 0.
    out.sun = std::min(1.0f, std::max(0.0f, (elevation - horizon) / SUN_RAMP + 0.5f));

    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const float theta = static_cast<float>(i) * 6.2831855f * 0.125f;
        const float cx = std::cos(theta);
        const float cz = std::sin(theta);
        float m = 0.0f;
        for (const float u : {8.0f, 16.0f, 32.0f, 64.0f, 128.0f, 256.0f}) {
            const std::int32_t sx = texel_of(cx * (u / 4.0f) + fx + 0.5f);
            const std::int32_t sz = texel_of(u / 4.0f * cz + fz + 0.5f);
            const ReliefHeight s = relief_height_at(heights, w, sx, sz);
            if (!s.known) break;
            const float angle = std::atan((s.height - h0) / u);
            if (!std::isnan(angle)) m = std::max(m, angle);
        }
        sum += std::sin(m);
    }
    // One minus the mean sine of the eight horizons: all at 30 degrees sum to 4 and give 0.5.
    out.sky = sum * -0.125f + 1.0f;
    return out;
}

}  // namespace client::lod
