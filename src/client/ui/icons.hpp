#pragma once
// The thirteen UI icons: line drawings on a 24-unit grid, turned into
// segments in a 64-unit square and painted into 64 x 64 images.
#include <array>
#include <cstdint>
#include <vector>

#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::ui {

enum class UiIcon : std::uint8_t {
    Back = 0,
    Search = 1,
    Copy = 2,
    Check = 3,
    Corner = 4,
    Square = 5,
    Alert = 6,
    ChevronLeft = 7,
    ChevronRight = 8,
    ChevronDown = 9,
    Crack = 10,
    Globe = 11,
    Dice = 12,
};
inline constexpr std::size_t ICON_COUNT = 13;
inline constexpr std::uint32_t ICON_SIZE = 64;
// Our choice: a stroke of 1.5 grid units (4 of the 64), round ends, and
// coverage from the distance to the stroke over one pixel.
inline constexpr float ICON_STROKE = 4.0f;

struct Segment {
    float x0, y0, x1, y1;
    friend bool operator==(const Segment&, const Segment&) = default;
};

std::vector<Segment> icon_segments(UiIcon icon);

// White, with the stroke's coverage in alpha; 8-bit sRGB RGBA.
ui_toolkit::UiImage paint_icon(UiIcon icon);

// The icons' images in the UiImages resource, in icon order.
struct IconSet {
    std::array<std::uint32_t, ICON_COUNT> images{};
};
using IconImages = IconSet;

struct IconBundle {
    ui_toolkit::Node node;
    ui_toolkit::ImageNode image;
};

IconBundle icon(const IconSet& icons, UiIcon which, float size, ui_toolkit::Color tint);

}  // namespace client::ui
