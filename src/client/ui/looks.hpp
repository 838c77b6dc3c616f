#pragma once
// The kit's visual language: the fill, border and text colour of each look
// in each interaction state.
#include <cstdint>

#include "ui_toolkit/style/color.hpp"

namespace client::ui {

enum class Look : std::uint8_t {
    Primary = 0,
    Secondary = 1,
    Danger = 2,
    Warning = 3,
    Quiet = 4,
    Choice = 5,
    Panel = 6,
    Tab = 7,
    Row = 8,
    Switch = 9,
    Input = 10,
};
inline constexpr int LOOK_COUNT = 11;

enum class WidgetState : std::uint8_t { Normal = 0, Hovered = 1, Pressed = 2, Disabled = 3, Selected = 4 };

struct LookStyle {
    ui_toolkit::Color fill, border, text;
    friend bool operator==(const LookStyle&, const LookStyle&) = default;
};

namespace swatch {
using ui_toolkit::Color;
inline constexpr Color W = Color::srgb_u8(255, 255, 255, 1.0f);
inline constexpr Color W88 = Color::srgb_u8(255, 255, 255, 0.88f);
inline constexpr Color W80 = Color::srgb_u8(255, 255, 255, 0.8f);
inline constexpr Color W76 = Color::srgb_u8(255, 255, 255, 0.76f);
inline constexpr Color W20 = Color::srgb_u8(255, 255, 255, 0.2f);
inline constexpr Color W13 = Color::srgb_u8(255, 255, 255, 0.13f);
inline constexpr Color W08 = Color::srgb_u8(255, 255, 255, 0.08f);
inline constexpr Color D = Color::srgb_u8(14, 18, 26, 0.78f);
inline constexpr Color D86 = Color::srgb_u8(30, 38, 52, 0.86f);
inline constexpr Color D90 = Color::srgb_u8(44, 54, 72, 0.9f);
inline constexpr Color K = Color::srgb_u8(17, 23, 34, 1.0f);
inline constexpr Color R = Color::srgb_u8(255, 180, 168, 1.0f);
inline constexpr Color R60 = Color::srgb_u8(255, 180, 168, 0.6f);
inline constexpr Color A = Color::srgb_u8(255, 194, 122, 1.0f);
inline constexpr Color A60 = Color::srgb_u8(255, 194, 122, 0.6f);
inline constexpr Color NONE = Color::transparent();
// The ink of the scrims, backdrops and shades laid over the scene, at an opacity.
constexpr Color ink(float alpha) { return Color::srgb_u8(8, 12, 20, alpha); }
}  // namespace swatch

LookStyle look_style(Look look, WidgetState state);

}  // namespace client::ui
