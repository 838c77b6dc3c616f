#pragma once
// Colours as the UI stores them: gamma-encoded sRGB with a straight alpha, or
// the fully transparent linear colour, which stays distinguishable from a
// transparent black.
#include <cmath>

namespace ui_toolkit {

struct Color {
    enum class Space : unsigned char { Srgb, Linear };
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    Space space = Space::Linear;

    static constexpr Color srgba(float r, float g, float b, float a) { return {r, g, b, a, Space::Srgb}; }
    static constexpr Color srgb_u8(int r, int g, int b, float a = 1.0f) {
        return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, a, Space::Srgb};
    }
    static constexpr Color transparent() { return {0.0f, 0.0f, 0.0f, 0.0f, Space::Linear}; }
    static constexpr Color white() { return srgba(1.0f, 1.0f, 1.0f, 1.0f); }

    // The same colour with gamma-encoded components.
    Color to_srgb() const;
    // Linear components, for drawing.
    Color to_linear() const;
    Color with_alpha(float alpha) const {
        Color c = *this;
        c.a = alpha;
        return c;
    }
    friend bool operator==(const Color&, const Color&) = default;
};

float srgb_to_linear(float v);
float linear_to_srgb(float v);

}  // namespace ui_toolkit
