/*
 * Regrades one slot's albedo in linear light. Each texel is split into luminance and two colour
 * differences; the differences are turned by the hue angle and scaled by the saturation, then the
 * rebuilt colour is multiplied by the brightness value and encoded back to sRGB bytes.
 */
#include "client/materials/graded.hpp"

#include <algorithm>
#include <cmath>

#include "client/materials/srgb.hpp"

namespace client::materials::prepare {

std::expected<Texels, std::string> grade_layer(const std::vector<Texels>& albedo, const GradedLayer& grade) {
    const auto slot = layer_index(grade.name);
    if (!slot || *slot >= albedo.size()) return std::unexpected(std::string("a graded layer"));
    Texels out = albedo[*slot];
    const auto table = srgb_decode_table();
    const float theta = grade.hue_degrees * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    // Alpha is left alone: out began as a copy of the source, so byte i + 3 already holds it.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const float r = table[out[i]], g = table[out[i + 1]], b = table[out[i + 2]];
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const float cb = (b - y) / 1.8556f, cr = (r - y) / 1.5748f;
        const float cb2 = cb * c - cr * s, cr2 = cr * c + cb * s;
        const float r2 = y + 1.5748f * grade.saturation * cr2;
        const float b2 = y + 1.8556f * grade.saturation * cb2;
        // Green is solved from the luminance equation, so the hue turn and saturation keep y until
        // put scales and clamps.
        const float g2 = (y - 0.2126f * r2 - 0.0722f * b2) / 0.7152f;
        const auto put = [&](std::size_t at, float v) {
            const float x = std::clamp(v * grade.value, 0.0f, 1.0f);
            out[at] = unit_byte(x <= 0.0f ? 0.0f : srgb_encode(x));
        };
        put(i, r2);
        put(i + 1, g2);
        put(i + 2, b2);
    }
    return out;
}

}  // namespace client::materials::prepare
