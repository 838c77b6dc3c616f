#include "client/play/hotbar.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/palette_state.hpp"
#include "client/play/overlays.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::play {

std::int32_t take_wheel_steps(float& carried, float lines) {
    carried -= lines;
    const float steps = std::trunc(carried + std::copysign(WHEEL_NOTCH_TOLERANCE, carried));
    carried -= steps;
    return base::saturating_cast<std::int32_t>(steps);
}

void HotbarInput::operator()(engine::World& w) {
    const auto* overlays = w.get_resource<Overlays>();
    const bool palette_on_top = overlays && overlay_top(*overlays) == static_cast<std::uint8_t>(OverlayKind::Palette);
    // The wheel is read every frame: a turn that something over the game took must not
    // move the selection once that closes (its messages are still unread a frame later).
    float delta = 0.0f;
    for (const auto& m : w.read<ui_toolkit::MouseWheel>()) {
        delta += m.unit == ui_toolkit::MouseWheel::Unit::Pixel ? m.amount.y / 100.0f : m.amount.y;
    }
    if (!palette_on_top && (chat_open(w) || admin_open(w) || overlays_take_input(w))) return;
    // Over the palette's tiles, when they overflow, the wheel scrolls them instead.
    if (ui_toolkit::wheel_scrolls_ui(w)) delta = 0.0f;
    const std::int32_t steps = take_wheel_steps(wheel_, delta);
    const auto* palette = w.get_resource<hud::hotbar::Palette>();
    const auto& now = w.resource<hud::hotbar::Hotbar>();
    const hud::hotbar::Hotbar next =
        hud::hotbar::select_hotbar_slot(w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>(),
                                        steps,
                                        palette ? palette->hovered : std::nullopt, now);
    if (!(next == now)) w.resource_mut<hud::hotbar::Hotbar>() = next;
}

}  // namespace client::play
