/*
 * Turns toast messages into cards in a centred column near the top of the window and takes them
 * away again. show_toasts queues the host and cards through commands and records each card with
 * its time in Toasts; expire_toasts works from that record, fading and despawning by age. Both
 * rely on the queue in Toasts staying oldest first.
 */
#include "client/shell/toasts.hpp"

#include "client/shell/fades.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/toast.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::shell {

using engine::Entity;
using engine::World;

namespace {

Entity spawn_host(engine::Commands& commands) {
    ui_toolkit::Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.top = ui_toolkit::Val::px(24);
    n.left = ui_toolkit::Val::px(0);
    n.width = ui_toolkit::Val::percent(100);
    n.padding = ui_toolkit::UiRect::axes(ui_toolkit::Val::px(16), ui_toolkit::Val::px(0));
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.align_items = ui_toolkit::AlignItems::Center;
    n.row_gap = ui_toolkit::Val::px(8);
    const Entity host = ui::spawn_node({commands, Entity::none()}, n);
    auto ec = commands.entity(host);
    ec.insert(ui::LayoutOverlay{});
    ec.insert(ui_toolkit::Pickable::ignore());
    ec.insert(ui_toolkit::GlobalZIndex{TOAST_Z});
    ec.insert(ui::UiId{"toast.host"});
    return host;
}

}  // namespace

// A missing Motion counts as Off, and the card then gets no fade. Reduced fades the opacity only;
// Full adds the slide, which needs a transform on the card.
void fade_in_toast(World& w, Entity card) {
    const ui::Motion m = w.has_resource<ui::Motion>() ? w.resource<ui::Motion>() : ui::Motion::Off;
    if (m == ui::Motion::Off || !w.is_alive(card)) return;
    const ui::TrackTiming timing{ui_now(w), 0.0f, m == ui::Motion::Reduced ? 0.15f : 0.20f, ui::Easing::CubicOut};
    ui::Fade f;
    f.opacity = ui::ScalarTrack{timing, 0.0f, 1.0f};
    if (m == ui::Motion::Full) {
        f.offset = ui::Vec2Track{timing, glm::vec2(0.0f, -16.0f), glm::vec2(0.0f)};
        ensure_transform(w, card);
    }
    f.current = 0.0f;
    w.insert(card, f);
}

void show_toasts(World& w) {
    const auto messages = w.read<ui::Toast>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts || messages.empty()) return;
    Toasts& toasts = w.resource_mut<Toasts>();
    if (!toasts.host.is_none() && !w.is_alive(toasts.host)) {
        toasts.host = Entity::none();
        toasts.live.clear();  // the cards went with it
    }
    engine::Commands commands = w.commands();
    const engine::Instant now = ui_now(w);
    for (const ui::Toast& t : messages) {
        if (toasts.host.is_none()) toasts.host = spawn_host(commands);
        // Checked per message, so a burst also pushes out its own first cards: of five messages at
        // once, the last three stay.
        if (toasts.live.size() >= MAX_TOASTS) {
            commands.despawn(toasts.live.front().card);
            toasts.live.pop_front();
        }
        const Entity card = ui::toast_card({commands, toasts.host}, *fonts, t.text, t.kind);
        // Queued after the card's own spawn commands, so the card exists by the time the fade is
        // put on it.
        commands.add([card](World& world) { fade_in_toast(world, card); });
        toasts.live.push_back({card, now});
    }
}

void expire_toasts(World& w) {
    const auto* view = w.get_resource<Toasts>();
    if (!view || view->live.empty()) return;
    Toasts& toasts = w.resource_mut<Toasts>();
    const engine::Instant now = ui_now(w);
    const auto age = [&](const Toasts::Live& t) {
        // A shown time ahead of the clock counts as age zero, not as a negative age.
        return now < t.shown ? 0.0 : std::chrono::duration<double>(now - t.shown).count();
    };
    engine::Commands commands = w.commands();
    // The queue is oldest first, so the first card still young enough ends the loop.
    while (!toasts.live.empty() && age(toasts.live.front()) >= TOAST_LIFE_S) {
        commands.despawn(toasts.live.front().card);
        toasts.live.pop_front();
    }
    for (const Toasts::Live& t : toasts.live) {
        const double remaining = TOAST_LIFE_S - age(t);
        // The limit sits a hair under 0.3, so rounding in the subtraction does not start the fade
        // early.
        if (remaining > 0.299999999 || !w.is_alive(t.card)) continue;
        const ui::ToastFade* base = w.get<ui::ToastFade>(t.card);
        if (!base) continue;
        // At an age of 3.85 s, 0.15 s remain and the factor is 0.5. It multiplies the base alphas
        // in ToastFade, not the current ones, so repeated updates do not compound.
        const float factor = static_cast<float>(remaining / TOAST_FADE_S);
        if (auto* bg = w.get_mut<ui_toolkit::BackgroundColor>(t.card)) bg->color.a = base->background * factor;
        if (auto* border = w.get_mut<ui_toolkit::BorderColor>(t.card)) {
            border->left.a = border->right.a = border->top.a = border->bottom.a = base->border * factor;
        }
        for (Entity c : w.children(t.card))
            if (auto* text = w.get_mut<ui_toolkit::TextColor>(c)) text->color.a = base->text * factor;
    }
}

}  // namespace client::shell
