#pragma once
// The sRGB transfer function (IEC 61966-2-1) in f32, and the byte rounding
// every material step shares.
#include <array>
#include <cmath>
#include <cstdint>

namespace client::materials {

// Byte -> linear value, built once per call site that needs it.
inline std::array<float, 256> srgb_decode_table() {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < 256; ++i) {
        const float v = static_cast<float>(i) / 255.0f;
        t[i] = v <= 0.0f ? 0.0f : v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
}

inline float srgb_encode(float v) {
    if (v <= 0.0f) return v;
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// round(clamp(v, 0, 1) * 255), halves away from zero; NaN gives 0.
inline std::uint8_t unit_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::floor(v * 255.0f + 0.5f));
}

inline float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

}  // namespace client::materials
