/*
 * Grades linear scene colour, applies the tone curve, and samples the two together over a log2
 * grid as half floats. The bake turns each cell's index back into a colour, runs it through grade
 * and then tone_curve, and appends the result. grade adjusts the whole colour three times, once
 * per tonal range, and mixes the copies by luminance. No state is kept between calls, so the table
 * depends only on the grading passed in.
 */
#include "renderer/lit/tonemap_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/packing.hpp>

namespace renderer::lit {
namespace {

float luminance(glm::vec3 c) { return glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// One tonal range's adjustments, around mid-grey 0.18.
glm::vec3 adjust(glm::vec3 c, float saturation, float contrast, float gamma, float gain, float lift) {
    const float l = luminance(c);
    c = glm::vec3(l) + (c - glm::vec3(l)) * saturation;
    // Saturation above 1 can push a channel below zero, and pow of a negative base gives NaN for a
    // fractional exponent.
    c = glm::max(c, glm::vec3(0.0f));
    for (int i = 0; i < 3; ++i) {
        float v = c[i];
        // Contrast pivots on 0.18: at contrast 2, 0.18 stays put while 0.36 becomes 0.18 · 2² =
        // 0.72.
        v = 0.18f * std::pow(v / 0.18f, contrast);
        v = std::pow(v, 1.0f / std::max(gamma, 1e-3f));
        v = v * gain + lift;
        c[i] = std::max(v, 0.0f);
    }
    return c;
}

glm::vec3 rotate_hue(glm::vec3 c, float angle) {
    if (angle == 0.0f) return c;
    // Rodrigues' rotation about the grey axis.
    const glm::vec3 k = glm::normalize(glm::vec3(1.0f));
    const float cs = std::cos(angle), sn = std::sin(angle);
    return c * cs + glm::cross(k, c) * sn + k * glm::dot(k, c) * (1.0f - cs);
}

}  // namespace

glm::vec3 tone_curve(glm::vec3 c) {
    glm::vec3 t;
    for (int i = 0; i < 3; ++i) {
        const float x = std::max(c[i], 0.0f);
        // An input of 8 lands exactly on 1: 8 · 1.125 / 9.
        t[i] = x * (1.0f + x / (TONEMAP_WHITE * TONEMAP_WHITE)) / (1.0f + x);
    }
    const float l = luminance(t);
    // A luminance of 0.9 mixes halfway to grey, and from 1 up the result is pure white.
    const float pull = std::clamp((l - 0.8f) / 0.2f, 0.0f, 1.0f);
    return glm::clamp(glm::mix(t, glm::vec3(l), pull), glm::vec3(0.0f), glm::vec3(1.0f));
}

glm::vec3 grade(glm::vec3 c, const ColorGrading& g) {
    c *= std::exp2(g.exposure);
    // White balance: warm raises red and lowers blue, tint trades green for magenta.
    c *= glm::vec3(1.0f + 0.2f * g.temperature + 0.1f * g.tint, 1.0f - 0.2f * g.tint,
                   1.0f - 0.2f * g.temperature + 0.1f * g.tint);
    c = rotate_hue(c, g.hue);
    const float l = luminance(c);
    const float w_shadows = 1.0f - smoothstep(0.0f, 0.18f, l);
    const float w_highlights = smoothstep(0.18f, 1.0f, l);
    // The two ramps meet at 0.18, so at most two ranges have weight at once and the three weights
    // sum to 1.
    const float w_midtones = std::max(0.0f, 1.0f - w_shadows - w_highlights);
    const glm::vec3 s = adjust(c, g.shadows_saturation, g.shadows_contrast, g.shadows_gamma, g.shadows_gain, g.shadows_lift);
    const glm::vec3 m =
        adjust(c, g.midtones_saturation, g.midtones_contrast, g.midtones_gamma, g.midtones_gain, g.midtones_lift);
    const glm::vec3 h = adjust(c, g.highlights_saturation, g.highlights_contrast, g.highlights_gamma,
                               g.highlights_gain, g.highlights_lift);
    c = s * w_shadows + m * w_midtones + h * w_highlights;
    const float lc = luminance(c);
    return glm::max(glm::vec3(lc) + (c - glm::vec3(lc)) * g.post_saturation, glm::vec3(0.0f));
}

std::vector<std::uint8_t> bake_tonemap_table(const ColorGrading& grading) {
    constexpr std::uint32_t n = TONEMAP_TABLE_SIZE;
    std::vector<std::uint8_t> out(std::size_t{n} * n * n * 8);
    auto decode = [](std::uint32_t i) {
        // Index 0 decodes to 2^-12 and index 47 to 2^4, a step of 16/47 stops; black itself has no
        // cell.
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        return std::exp2(TONEMAP_LOG2_LOW + t * (TONEMAP_LOG2_HIGH - TONEMAP_LOG2_LOW));
    };
    std::size_t at = 0;
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r) {
                const glm::vec3 c = tone_curve(grade({decode(r), decode(g), decode(b)}, grading));
                const std::uint16_t half[4] = {glm::packHalf1x16(c.r), glm::packHalf1x16(c.g), glm::packHalf1x16(c.b),
                                               glm::packHalf1x16(1.0f)};
                std::memcpy(out.data() + at, half, 8);
                at += 8;
            }
    return out;
}

}  // namespace renderer::lit
