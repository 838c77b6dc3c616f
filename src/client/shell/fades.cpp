/*
 * Starts the opening and closing fades of UI nodes by attaching a Fade whose tracks begin at the
 * UI's current instant. The motion level decides what happens: a missing Motion resource counts as
 * Off, which skips the fade in and turns a fade out into an immediate despawn. A closing root
 * stays alive while it fades, so its whole subtree is first cut off from pointer and keyboard.
 */
#include "client/shell/fades.hpp"

#include <vector>

#include "engine/time.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::shell {

using engine::Entity;
using engine::World;
using ui::Easing;
using ui::Motion;

void ensure_transform(World& w, Entity e) {
    // A transform already there is left as it is, so a node's own placement is not reset.
    if (!w.has<ui_toolkit::UiTransform>(e)) w.insert(e, ui_toolkit::UiTransform{});
}

engine::Instant ui_now(const World& w) {
    // Derived from the frame clock when there is one, so fades started in the same frame share a
    // start; the steady clock serves worlds without it.
    if (const auto* t = w.get_resource<engine::RealTime>()) return t->startup() + t->elapsed;
    return std::chrono::steady_clock::now();
}

namespace {

void start_fade_in(World& w, Entity root, Motion m, float delay) {
    const float d = m == Motion::Reduced ? FADE_IN_REDUCED : FADE_IN_FULL;
    const ui::TrackTiming timing{ui_now(w), delay, d, Easing::CubicOut};
    ui::Fade f;
    f.opacity = ui::ScalarTrack{timing, 0.0f, 1.0f};
    // Reduced motion leaves the offset unset, so only the opacity changes.
    if (m == Motion::Full) {
        f.offset = ui::Vec2Track{timing, glm::vec2(0.0f, FADE_RISE), glm::vec2(0.0f)};
        ensure_transform(w, root);
    }
    f.current = 0.0f;
    w.insert(root, f);
}

}  // namespace

void fade_in(World& w, Entity root) {
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    // The queued form runs later than it was asked for, and the root may be gone by then.
    if (m == Motion::Off || !w.is_alive(root)) return;
    start_fade_in(w, root, m, 0.0f);
}

void stagger_in(World& w, Entity node, std::uint32_t n) {
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    if (m != Motion::Full || !w.is_alive(node)) return;
    // Item 0 starts at once; item 4 waits 0.1 s and is fully shown after 0.32 s.
    start_fade_in(w, node, m, STAGGER_STEP * static_cast<float>(n));
}

void fade_out_and_despawn(World& w, Entity root) {
    if (!w.is_alive(root)) return;
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    if (m == Motion::Off) {
        w.despawn(root);
        return;
    }
    const engine::Instant now = ui_now(w);
    // A root that never faded closes from full opacity. One caught halfway through its entrance,
    // say at 0.4, goes on from 0.4 instead of flashing to 1, and the rest of its rise is finished
    // during the close.
    float start = 1.0f;
    std::optional<glm::vec2> offset;
    if (const ui::Fade* old = w.get<ui::Fade>(root)) {
        start = old->current;
        if (old->offset) offset = ui::sample_vec2_track(*old->offset, now).first;
    }
    const ui::TrackTiming timing{now, 0.0f, FADE_OUT, Easing::CubicIn};
    ui::Fade f;
    f.opacity = ui::ScalarTrack{timing, start, 0.0f};
    if (offset) f.offset = ui::Vec2Track{timing, *offset, glm::vec2(0.0f)};
    f.current = start;
    f.despawn_when_done = 1;
    w.insert(root, f);
    w.insert(root, ui_toolkit::GlobalZIndex{CLOSING_Z});
    auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>();
    // Walks the root and its descendants with an explicit stack, because a button or field deep in
    // the tree could otherwise still be clicked or reached with Tab during the fade.
    std::vector<Entity> stack{root};
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        w.insert(e, ui_toolkit::Pickable::ignore());
        if (w.has<ui_toolkit::TabIndex>(e)) w.remove<ui_toolkit::TabIndex>(e);
        // Nor the focus it had: Enter struck during the fade would press the button that held it
        // (Change name on a settings page just closed), and typing would go into a closing field.
        if (focus && focus->entity == e) focus->entity = Entity::none();
        // A dialog fading out with its screen no longer holds the keyboard of the screen after it.
        if (w.has<ui_toolkit::ModalTabGroup>(e)) w.remove<ui_toolkit::ModalTabGroup>(e);
        for (Entity c : w.children(e)) stack.push_back(c);
    }
}

}  // namespace client::shell
