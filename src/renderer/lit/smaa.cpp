#include "renderer/lit/smaa.hpp"

#include <algorithm>
#include <cmath>

namespace renderer::lit {
namespace {

// Where the line leaves an end: towards the neighbour is up (positive).
float end_height(SmaaEnd e) {
    switch (e) {
        case SmaaEnd::Own: return -0.5f;
        case SmaaEnd::Other: return 0.5f;
        case SmaaEnd::Flat: break;
    }
    return 0.0f;
}

std::uint8_t unorm8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

SmaaCoverage smaa_coverage(std::uint32_t before, std::uint32_t after, SmaaEnd first, SmaaEnd last) {
    // Along the line the pixel spans [0, 1]; the line runs from -before to after + 1.
    const double lo = -static_cast<double>(before), hi = static_cast<double>(after) + 1.0;
    const double middle = (lo + hi) / 2.0, half = (hi - lo) / 2.0;
    const double h_first = end_height(first), h_last = end_height(last);
    // Each half of the line keeps one sign, so its area is its mean height times its width.
    double up = 0.0, down = 0.0;
    auto add = [&](double height_at_a, double height_at_b, double a, double b) {
        const double area = (height_at_a + height_at_b) / 2.0 * (b - a);
        (area > 0.0 ? up : down) += std::abs(area);
    };
    if (middle > 0.0) {
        const double b = std::min(middle, 1.0);
        add(h_first * (middle - 0.0) / half, h_first * (middle - b) / half, 0.0, b);
    }
    if (middle < 1.0) {
        const double a = std::max(middle, 0.0);
        add(h_last * (a - middle) / half, h_last * (1.0 - middle) / half, a, 1.0);
    }
    // Below the boundary the neighbour's colour reaches into the pixel; above it the pixel's into the neighbour.
    return {static_cast<float>(down), static_cast<float>(up)};
}

SmaaAreaTable smaa_area_table(std::uint32_t reach) {
    SmaaAreaTable t;
    const std::uint32_t block = reach + 1;
    t.side = SMAA_END_KINDS * block;
    t.rgba.assign(std::size_t{t.side} * t.side * 4, 0);
    for (std::uint32_t k_last = 0; k_last < SMAA_END_KINDS; ++k_last)
        for (std::uint32_t k_first = 0; k_first < SMAA_END_KINDS; ++k_first)
            for (std::uint32_t after = 0; after < block; ++after)
                for (std::uint32_t before = 0; before < block; ++before) {
                    const SmaaCoverage c = smaa_coverage(before, after, static_cast<SmaaEnd>(k_first),
                                                         static_cast<SmaaEnd>(k_last));
                    const std::size_t x = k_first * block + before, y = k_last * block + after;
                    std::uint8_t* texel = t.rgba.data() + (y * t.side + x) * 4;
                    texel[0] = unorm8(c.own);
                    texel[1] = unorm8(c.other);
                }
    return t;
}

SmaaParameters smaa_parameters(Smaa::Preset preset) {
    // Threshold, pixels searched each way along a line, blending kept at a real corner.
    switch (preset) {
        case Smaa::Preset::Low: return {0.15f, 8, 1.0f};
        case Smaa::Preset::Medium: return {0.1f, 16, 1.0f};
        case Smaa::Preset::High: return {0.1f, 32, 0.25f};
        case Smaa::Preset::Ultra: return {0.05f, 64, 0.25f};
    }
    return {};
}

}  // namespace renderer::lit
