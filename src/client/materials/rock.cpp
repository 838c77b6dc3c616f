/*
 * Softens the relief of rock normal maps and turns the detail lost in smaller mips into roughness.
 * rough_rock_mips walks the arm chain from large to small, keeping the averaged normals of the
 * level above beside it. It reads G bytes before raising them, so the chain must already be
 * filled.
 */
#include "client/materials/rock.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/materials/srgb.hpp"

namespace client::materials::prepare {
namespace {

struct Vec {
    float x, y, z;
};

// A zero vector makes f infinite, so it becomes straight up instead of NaN.
Vec unit_or_up(Vec v) {
    const float f = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (f > 0.0f && std::isfinite(f)) return {v.x * f, v.y * f, v.z * f};
    return {0.0f, 0.0f, 1.0f};
}

float snorm(std::uint8_t b) { return 2.0f * static_cast<float>(b) / 255.0f - 1.0f; }

}  // namespace

void flatten_rock_normals(Texels& normal) {
    for (std::size_t i = 0; i + 3 < normal.size(); i += 4) {
        // Halving x and y but not z halves x/z and y/z before the vector is renormalised.
        const Vec n = unit_or_up({snorm(normal[i]) * 0.5f, snorm(normal[i + 1]) * 0.5f, snorm(normal[i + 2])});
        normal[i] = unit_byte(n.x / 2.0f + 0.5f);
        normal[i + 1] = unit_byte(n.y / 2.0f + 0.5f);
        normal[i + 2] = unit_byte(n.z / 2.0f + 0.5f);
    }
}

void rough_rock_mips(std::span<const std::uint8_t> normal_level0, std::uint32_t size, std::span<std::uint8_t> arm_chain) {
    std::vector<Vec> above(static_cast<std::size_t>(size) * size);
    for (std::size_t i = 0; i < above.size(); ++i) {
        const std::uint8_t* p = normal_level0.data() + 4 * i;
        above[i] = unit_or_up({snorm(p[0]), snorm(p[1]), snorm(p[2])});
    }
    std::size_t parent_offset = 0;
    for (std::uint32_t parent = size; parent > 1; parent >>= 1) {
        const std::uint32_t u = parent / 2;
        const std::size_t offset = parent_offset + 4 * static_cast<std::size_t>(parent) * parent;
        std::vector<Vec> level(static_cast<std::size_t>(u) * u);
        for (std::uint32_t y = 0; y < u; ++y) {
            for (std::uint32_t x = 0; x < u; ++x) {
                const auto at = [&](std::uint32_t r, std::uint32_t c) { return above[static_cast<std::size_t>(r) * parent + c]; };
                const Vec a = at(2 * y, 2 * x), b = at(2 * y, 2 * x + 1), c = at(2 * y + 1, 2 * x), d = at(2 * y + 1, 2 * x + 1);
                const Vec v{0.25f * (a.x + b.x + c.x + d.x), 0.25f * (a.y + b.y + c.y + d.y), 0.25f * (a.z + b.z + c.z + d.z)};
                // Kept without renormalising: the shorter the mean, the more the level-0 normals
                // under this texel disagree.
                level[static_cast<std::size_t>(y) * u + x] = v;
                const float m = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                // m = 0.8 gives 0.25, which lifts a G byte of 0 to 180 below; m = 0 gives
                // infinity, which ends as 255. The max absorbs lengths rounded above 1.
                const float var = std::max((1.0f - m) / m, 0.0f);
                std::uint8_t* texel = arm_chain.data() + offset + 4 * (static_cast<std::size_t>(y) * u + x);
                const float p = static_cast<float>(texel[1]) / 255.0f;
                const std::uint8_t s = unit_byte(std::sqrt(std::min(std::sqrt(p * p * p * p + var), 1.0f)));
                const auto g = [&](std::uint32_t r, std::uint32_t col) {
                    return static_cast<unsigned>(arm_chain[parent_offset + 4 * (static_cast<std::size_t>(r) * parent + col) + 1]);
                };
                // Rounded up, so 10, 10, 10, 11 give 11. The parent bytes are already raised, so a
                // texel never falls below its parents' average.
                const unsigned ceil_avg = (g(2 * y, 2 * x) + g(2 * y, 2 * x + 1) + g(2 * y + 1, 2 * x) + g(2 * y + 1, 2 * x + 1) + 3) / 4;
                texel[1] = static_cast<std::uint8_t>(std::max<unsigned>(s, ceil_avg));
            }
        }
        above = std::move(level);
        parent_offset = offset;
    }
}

}  // namespace client::materials::prepare
