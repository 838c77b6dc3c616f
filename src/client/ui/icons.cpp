/*
 * An icon becomes pixels in three steps: shapes gives its polylines and arcs on the grid,
 * icon_segments flattens them into straight scaled segments, and paint_icon sets each pixel's
 * alpha from its distance to the nearest segment. icon draws nothing; it sizes a node and picks an
 * image index from an IconSet by the enum's value, so that array must keep the enum's order.
 */
#include "client/ui/icons.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace client::ui {
namespace {

struct Pt {
    float x, y;
};
// The arc flag decides which fields count: points for a polyline, or centre, radius and the angles
// from and to, in degrees, for an arc.
struct Shape {
    bool arc = false;
    std::vector<Pt> points;  // polyline
    Pt centre{};
    float radius = 0, from = 0, to = 0;
};

Shape line(std::initializer_list<Pt> pts) { return {false, pts, {}, 0, 0, 0}; }
// Angle 0 points right and 90 points up, because icon_segments subtracts the sine while y grows
// downwards.
Shape arc(float cx, float cy, float r, float a, float b) { return {true, {}, {cx, cy}, r, a, b}; }

std::vector<Shape> shapes(UiIcon icon) {
    switch (icon) {
        case UiIcon::Back: return {line({{19, 12}, {5, 12}}), line({{11, 6}, {5, 12}, {11, 18}})};
        case UiIcon::Search: return {arc(10.5f, 10.5f, 6.5f, 0, 360), line({{15.5f, 15.5f}, {20, 20}})};
        case UiIcon::Copy:
            return {line({{9, 9}, {19, 9}, {19, 19}, {9, 19}, {9, 9}}), line({{15, 9}, {15, 5}, {5, 5}, {5, 15}, {9, 15}})};
        case UiIcon::Check: return {line({{5, 12.5f}, {10, 17.5f}, {19, 7}})};
        case UiIcon::Corner: return {line({{6, 6}, {18, 6}, {18, 18}})};
        case UiIcon::Square: return {line({{6, 6}, {18, 6}, {18, 18}, {6, 18}, {6, 6}})};
        case UiIcon::Alert:
            // The last line is only 0.1 units long, so the round stroke turns it into the dot of
            // the exclamation mark.
            return {line({{12, 4}, {21, 20}, {3, 20}, {12, 4}}), line({{12, 10}, {12, 14}}), line({{12, 17}, {12, 17.1f}})};
        case UiIcon::ChevronLeft: return {line({{15, 6}, {9, 12}, {15, 18}})};
        case UiIcon::ChevronRight: return {line({{9, 6}, {15, 12}, {9, 18}})};
        case UiIcon::ChevronDown: return {line({{6, 9}, {12, 15}, {18, 9}})};
        case UiIcon::Crack:
            return {line({{12, 3}, {10, 8}, {14, 11}, {9, 16}, {12, 21}}), line({{14, 11}, {19, 13}}), line({{10, 8}, {5, 7}})};
        case UiIcon::Globe:
            return {arc(12, 12, 8.5f, 0, 360), line({{3.5f, 12}, {20.5f, 12}}), arc(12, 12, 4, 0, 360)};
        case UiIcon::Dice:
            // The sides and quarter arcs share end points: the first arc runs from (20, 7) to (17,
            // 4), where two sides end. The pips have radius 0.6, about 1.6 pixels once scaled,
            // which is less than half the stroke, so they fill in as dots instead of rings.
            return {line({{7, 4}, {17, 4}}),       arc(17, 7, 3, 0, 90),        line({{20, 7}, {20, 17}}),
                    arc(17, 17, 3, 270, 360),      line({{17, 20}, {7, 20}}),   arc(7, 17, 3, 180, 270),
                    line({{4, 17}, {4, 7}}),       arc(7, 7, 3, 90, 180),       arc(8.5f, 15.5f, 0.6f, 0, 360),
                    arc(12, 12, 0.6f, 0, 360),     arc(15.5f, 8.5f, 0.6f, 0, 360)};
    }
    // A value outside the enum has no shapes, and paint_icon then leaves the whole image
    // transparent.
    return {};
}

float distance_to(const Segment& s, float px, float py) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float len2 = dx * dx + dy * dy;
    // t is the nearest point's place along the segment. A segment of no length takes t = 0, which
    // avoids dividing by zero, and clamping t to the ends is what rounds the stroke's tips.
    float t = len2 > 0.0f ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0.0f;
    t = std::min(std::max(t, 0.0f), 1.0f);
    const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

std::vector<Segment> icon_segments(UiIcon icon) {
    constexpr float K = 2.6666667f;
    std::vector<Segment> out;
    for (const Shape& s : shapes(icon)) {
        if (!s.arc) {
            for (std::size_t i = 1; i < s.points.size(); ++i)
                out.push_back({s.points[i - 1].x * K, s.points[i - 1].y * K, s.points[i].x * K, s.points[i].y * K});
            continue;
        }
        // One chord for each started 10 degrees: 90 degrees give 9 chords and 360 give 36. The
        // minimum of 1 keeps the division by n in the lambda valid.
        const int n = std::max(1, static_cast<int>(std::ceil(std::abs(s.to - s.from) / 10.0f)));
        auto at = [&](int k) {
            const float deg = s.from + float(k) * (s.to - s.from) / float(n);
            const float th = deg * 0.017453292f;
            return Pt{s.centre.x + s.radius * std::cos(th), s.centre.y - s.radius * std::sin(th)};
        };
        for (int k = 0; k < n; ++k) {
            const Pt a = at(k), b = at(k + 1);
            out.push_back({a.x * K, a.y * K, b.x * K, b.y * K});
        }
    }
    return out;
}

ui_toolkit::UiImage paint_icon(UiIcon icon) {
    ui_toolkit::UiImage img{ICON_SIZE, ICON_SIZE, std::vector<std::uint8_t>(ICON_SIZE * ICON_SIZE * 4, 0)};
    const std::vector<Segment> segs = icon_segments(icon);
    for (std::uint32_t y = 0; y < ICON_SIZE; ++y)
        for (std::uint32_t x = 0; x < ICON_SIZE; ++x) {
            float d = 1e9f;
            for (const Segment& s : segs) d = std::min(d, distance_to(s, float(x) + 0.5f, float(y) + 0.5f));
            // With a stroke of 4, coverage is 1 up to a distance of 1.5, 0.5 at 2 and 0 from 2.5
            // on.
            const float cover = std::min(std::max(ICON_STROKE / 2.0f + 0.5f - d, 0.0f), 1.0f);
            std::uint8_t* p = img.rgba.data() + (std::size_t{y} * ICON_SIZE + x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<std::uint8_t>(std::lround(cover * 255.0f));
        }
    return img;
}

IconBundle icon(const IconSet& icons, UiIcon which, float size, ui_toolkit::Color tint) {
    IconBundle b;
    b.node.width = ui_toolkit::Val::px(size);
    b.node.height = ui_toolkit::Val::px(size);
    b.image = {icons.images[static_cast<std::size_t>(which)], tint};
    return b;
}

}  // namespace client::ui
