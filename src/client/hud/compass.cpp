/*
 * Lays a strip of ticks and labels around the current view heading. A fixed set of nodes is
 * reused: each index or slot is mapped to the next multiple of its angle step inside the visible
 * window, so nodes jump from one edge to the other as the view turns, and the fade hides the jump.
 * The placing functions are pure; the functor feeds them one heading and remembers it to skip
 * unchanged frames.
 */
#include "client/hud/compass.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "base/numeric.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::hud::compass {

namespace {

constexpr float PX_PER_DEGREE = 5.0f;
constexpr float TAPE_CENTRE = 300.0f;
constexpr ui_toolkit::Color NORTH = ui_toolkit::Color::srgb_u8(255, 194, 122);

// C++ % keeps the sign of a, so -45 % 360 is -45; adding m brings it to 315. m must be positive.
std::int32_t floor_mod(std::int32_t a, std::int32_t m) { return ((a % m) + m) % m; }

}  // namespace

float heading_of(const glm::quat& rotation) {
    const glm::vec3 f = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    float g = std::fmod(glm::degrees(std::atan2(f.x, -f.z)), 360.0f);
    if (g < 0.0f) g += 360.0f;
    // A tiny negative angle plus 360 can round to exactly 360 in single precision, which must read
    // as 0.
    if (g >= 360.0f) g -= 360.0f;
    return g;
}

std::int32_t fade_steps(float x) {
    // Full strength up to 156 px, then a smooth fall to nothing at 260 px; halfway, at 208 px, it
    // gives 8.
    const float s = std::clamp((std::fabs(x) / 260.0f - 0.6f) / 0.4f, 0.0f, 1.0f);
    const float f = 1.0f - s * s * (3.0f - 2.0f * s);
    return base::saturating_cast<std::int32_t>(std::round(16.0f * f));
}

TickPlace tick_place(float heading, std::uint32_t index) {
    // 52 degrees are 260 px, where the fade reaches 0. At heading 90, index 0 is the tick at 45
    // and index 1 the one at 60, 150 px left of centre.
    const auto first = base::saturating_cast<std::int32_t>(std::ceil((heading - 52.0f) / 15.0f));
    const std::int32_t d = (first + static_cast<std::int32_t>(index)) * 15;
    const float x = (static_cast<float>(d) - heading) * PX_PER_DEGREE;
    TickPlace t{x + TAPE_CENTRE - 0.5f, 0.0f};
    if (floor_mod(d, 45) != 0) t.alpha = 0.45f * static_cast<float>(fade_steps(x)) / 16.0f;
    return t;
}

LabelPlace label_place(float heading, bool major, std::uint32_t slot) {
    const float o = major ? 0.0f : 45.0f;
    const auto base_step = base::saturating_cast<std::int32_t>(std::ceil((heading - o - 56.0f) / 90.0f));
    // The angle is not reduced to a turn, so x stays continuous past north: heading 350, major,
    // slot 0 gives 360, 50 px right of centre.
    const std::int32_t e = (base_step + static_cast<std::int32_t>(slot)) * 90 + static_cast<std::int32_t>(o);
    const float x = (static_cast<float>(e) - heading) * PX_PER_DEGREE;
    const float q = static_cast<float>(fade_steps(x)) / 16.0f;
    return {e, x + TAPE_CENTRE - 20.0f, (major ? 1.0f : 0.8f) * q, major && floor_mod(e, 360) == 0};
}

std::string_view direction_name(std::int32_t angle) {
    constexpr std::array<std::string_view, 8> NAMES = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    return NAMES[static_cast<std::size_t>(floor_mod(angle, 360) / 45)];
}

std::string readout_text(float heading) {
    // The modulo follows the rounding, so 359.6 reads 0 and not 360.
    const std::int32_t h = floor_mod(base::saturating_cast<std::int32_t>(std::round(heading)), 360);
    return fmt::format("{}\u00B0", h);
}

void UpdateCompass::operator()(engine::World& w) {
    const auto* view = w.get_resource<ViewHeading>();
    if (!view || !view->rotation) return;
    const float g = heading_of(*view->rotation);
    const bool added = any_added<Tick>(w) || any_added<Label>(w) || any_added<Readout>(w);
    // New nodes have not been placed yet, so they force a pass even at an unchanged heading.
    if (previous && *previous == g && !added) return;
    previous = g;
    for (engine::Entity e : entities_with<Tick>(w)) {
        const TickPlace t = tick_place(g, w.get<Tick>(e)->index);
        set_left(w, e, t.left);
        set_background(w, e, t.alpha > 0.0f ? ui_toolkit::Color::srgba(1.0f, 1.0f, 1.0f, t.alpha)
                                             : ui_toolkit::Color::transparent());
    }
    for (engine::Entity e : entities_with<Label>(w)) {
        const Label label = *w.get<Label>(e);
        const LabelPlace p = label_place(g, label.major, label.slot);
        set_left(w, e, p.left);
        set_text_color(w, e, (p.north ? NORTH : ui_toolkit::Color::white()).with_alpha(p.alpha));
        // The name is rewritten just when the label takes another angle; has_angle keeps an unset
        // angle from passing for a match.
        if (!label.has_angle || label.angle != p.angle) {
            auto* l = w.get_mut<Label>(e);
            l->has_angle = true;
            l->angle = p.angle;
            set_text(w, e, direction_name(p.angle));
        }
    }
    const std::string readout = readout_text(g);
    for (engine::Entity e : entities_with<Readout>(w)) set_text(w, e, readout);
}

}  // namespace client::hud::compass
