/*
 * Converts colours between gamma-encoded and linear components; results carry their new space, so
 * converting twice changes nothing, and alpha is never curved.
 */
#include "ui_toolkit/style/color.hpp"

namespace ui_toolkit {

float srgb_to_linear(float v) {
    if (v <= 0.0f) return v;
    // The straight part ends where linear_to_srgb's does: 0.04045 / 12.92 is about 0.0031308.
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float v) {
    if (v <= 0.0f) return v;
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

Color Color::to_srgb() const {
    if (space == Space::Srgb) return *this;
    return {linear_to_srgb(r), linear_to_srgb(g), linear_to_srgb(b), a, Space::Srgb};
}

Color Color::to_linear() const {
    if (space == Space::Linear) return *this;
    return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a, Space::Linear};
}

}  // namespace ui_toolkit
