#include "ui_toolkit/interaction.hpp"

#include <SDL_keycode.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"

namespace ui_toolkit {

using engine::Entity;
using engine::World;

namespace {

// Shown, and in the layout: a node under display none keeps a stale box.
bool visible(const World& w, Entity e) {
    const auto* v = w.get<InheritedVisibility>(e);
    const auto* cn = w.get<ComputedNode>(e);
    return (!v || v->visible) && (!cn || cn->in_layout);
}

bool contains(const World& w, Entity e, glm::vec2 p) {
    const auto* cn = w.get<ComputedNode>(e);
    const auto* gt = w.get<UiGlobalTransform>(e);
    if (!cn || !gt) return false;
    const glm::vec2 half = cn->size * glm::abs(gt->scale) / 2.0f;
    if (p.x < gt->translation.x - half.x || p.x >= gt->translation.x + half.x || p.y < gt->translation.y - half.y ||
        p.y >= gt->translation.y + half.y)
        return false;
    if (const auto* clip = w.get<CalculatedClip>(e))
        if (p.x < clip->min.x || p.x >= clip->max.x || p.y < clip->min.y || p.y >= clip->max.y) return false;
    return true;
}

}  // namespace

std::vector<Entity> pick(World& w, glm::vec2 point) {
    std::vector<std::pair<std::uint32_t, Entity>> under;
    if (const auto* s = w.storage<ComputedNode>())
        for (Entity e : s->entities())
            if (visible(w, e) && contains(w, e, point)) under.push_back({w.get<ComputedNode>(e)->stack_index, e});
    std::sort(under.begin(), under.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Entity> hits;
    for (const auto& [stack, e] : under) {
        const auto* p = w.get<Pickable>(e);
        const Pickable pk = p ? *p : Pickable{};
        if (pk.is_hoverable) hits.push_back(e);
        if (pk.should_block_lower) break;
    }
    return hits;
}

float slider_value_at(const Slider& s, float t) {
    if (!(s.min <= s.max)) return s.value;  // a reversed or NaN range keeps the value
    if (!std::isfinite(t)) t = 0.0f;
    t = std::min(std::max(t, 0.0f), 1.0f);
    float v = s.min + (s.max - s.min) * t;
    if (s.step > 0.0f) v = s.min + std::round((v - s.min) / s.step) * s.step;
    return std::clamp(v, s.min, s.max);
}

namespace {

// The laid-out width of a slider's thumb (in the slider's own units), 0 without one.
float thumb_width(const World& w, Entity slider) {
    std::vector<Entity> open(w.children(slider).begin(), w.children(slider).end());
    while (!open.empty()) {
        const Entity e = open.back();
        open.pop_back();
        if (w.has<SliderThumb>(e)) {
            const auto* cn = w.get<ComputedNode>(e);
            return cn && cn->in_layout && std::isfinite(cn->size.x) ? cn->size.x : 0.0f;
        }
        const auto kids = w.children(e);
        open.insert(open.end(), kids.begin(), kids.end());
    }
    return 0.0f;
}

}  // namespace

void add_interaction(World& w) {
    w.add_messages<Activate>();
    w.init_resource<InputFocus>();
    w.init_resource<FocusMoves>();
    w.init_resource<KeyTargets>();
    w.init_resource<PointerState>();
}

namespace {

Entity scroll_target(World& w) {
    for (Entity e : w.resource<PointerState>().hits)
        for (Entity a = e; !a.is_none(); a = w.parent(a))
            if (w.has<ScrollPosition>(a)) return a;
    return Entity::none();
}

}  // namespace

bool wheel_scrolls_ui(World& w) {
    if (!w.get_resource<PointerState>()) return false;
    const Entity target = scroll_target(w);
    if (target.is_none()) return false;
    const auto* cn = w.get<ComputedNode>(target);
    return cn && (cn->scroll_max.x > 0.0f || cn->scroll_max.y > 0.0f);
}

void scroll_on_wheel(World& w) {
    glm::vec2 delta{0.0f};
    for (const MouseWheel& m : w.read<MouseWheel>()) delta += m.amount * (m.unit == MouseWheel::Unit::Line ? SCROLL_LINE : 1.0f);
    if (delta == glm::vec2(0.0f)) return;
    const Entity target = scroll_target(w);
    if (target.is_none()) return;
    const auto* cn = w.get<ComputedNode>(target);
    const glm::vec2 reach = cn ? cn->scroll_max : glm::vec2(0.0f);
    const ScrollPosition& now = *w.get<ScrollPosition>(target);
    // A wheel turned away from the user (positive y) goes back up the content; positive x goes right.
    // From the offset the layout shows, held to the reach: content that shrank leaves the stored
    // one past its end, and a turn from there would be spent getting back to what is shown.
    const glm::vec2 shown = glm::clamp(now.offset, glm::vec2(0.0f), reach);
    const ScrollPosition next{glm::clamp(shown + glm::vec2(delta.x, -delta.y), glm::vec2(0.0f), reach)};
    if (!(next == now)) w.insert(target, next);
}

void update_interaction(World& w) {
    PointerState& ps = w.resource_mut<PointerState>();
    const CursorPosition* cursor = w.get_resource<CursorPosition>();
    const auto* mouse = w.get_resource<ButtonInput<MouseButton>>();
    ps.hits = cursor && cursor->position ? pick(w, *cursor->position) : std::vector<Entity>{};
    std::unordered_set<Entity> hovered;
    for (Entity e : ps.hits)
        for (Entity a = e; !a.is_none() && hovered.insert(a).second; a = w.parent(a)) {
        }
    const bool down = mouse && mouse->just_pressed.contains(MouseButton::Left);
    const bool up = mouse && mouse->just_released.contains(MouseButton::Left);
    // A press can end without a release: the window forgets held buttons when it loses the focus,
    // and their release comes to nothing. A slider must not follow the pointer after that.
    if (!down && !up && !(mouse && mouse->is_pressed(MouseButton::Left))) ps.pressed = Entity::none();
    // The frame's presses and releases of the button, in the order struck: a slow frame can hold
    // a click and the pointer's move on after it, or the release of a press held from before and
    // a press after it, and each is judged where it came.
    struct Struck {
        bool pressed = false;
        std::optional<glm::vec2> at;  // none: at the pointer
    };
    std::vector<Struck> struck;
    if (w.has_resource<engine::Messages<MouseButtonInput>>())
        for (const MouseButtonInput& b : w.read<MouseButtonInput>())
            if (b.button == MouseButton::Left) struck.push_back({b.pressed, b.position});
    // The button's state set without its messages: a press, then a release, at the pointer.
    if (struck.empty()) {
        if (down) struck.push_back({true, std::nullopt});
        if (up) struck.push_back({false, std::nullopt});
    }
    const auto hits_at = [&](const std::optional<glm::vec2>& at) {
        return at && !(cursor && cursor->position == at) ? pick(w, *at) : ps.hits;
    };
    const auto press = [&](const std::optional<glm::vec2>& press_at) {
        ps.pressed = Entity::none();
        const std::vector<Entity> press_hits = hits_at(press_at);
        for (Entity e : press_hits) {
            for (Entity a = e; !a.is_none(); a = w.parent(a))
                if (w.has<Button>(a) || w.has<Slider>(a)) {
                    ps.pressed = a;
                    break;
                }
            if (!ps.pressed.is_none()) break;
        }
        if (!ps.pressed.is_none() && w.has<InteractionDisabled>(ps.pressed)) ps.pressed = Entity::none();
        // Focus goes to the nearest focusable node at or above what was hit; a
        // frame without one hands it to the editable text inside it.
        Entity focusable = Entity::none();
        for (Entity a = press_hits.empty() ? Entity::none() : press_hits.front(); !a.is_none() && focusable.is_none();
             a = w.parent(a)) {
            if (w.has<TabIndex>(a)) focusable = a;
            else
                for (Entity c : w.children(a))
                    if (w.has<TabIndex>(c) && w.has<EditableText>(c)) focusable = c;
        }
        if (!focusable.is_none() && w.has<InteractionDisabled>(focusable)) focusable = Entity::none();
        InputFocus& focus = w.resource_mut<InputFocus>();
        if (focus.entity != focusable) focus.entity = focusable;
        // A press in a field puts its caret where it landed.
        const std::optional<glm::vec2> caret_at = press_at ? press_at : cursor ? cursor->position : std::nullopt;
        if (!focusable.is_none() && w.has<EditableText>(focusable) && caret_at) (void)place_caret_at(w, focusable, *caret_at);
    };
    // A slider follows the pointer while held and stops where the button came up: a slow frame
    // can hold the release and the moves after it, and those moves are no longer a drag.
    const auto drag_to = [&](glm::vec2 drag_point) {
        if (ps.pressed.is_none() || !w.is_alive(ps.pressed)) return;
        if (const Slider* s = w.get<Slider>(ps.pressed)) {
            const auto* cn = w.get<ComputedNode>(ps.pressed);
            const auto* gt = w.get<UiGlobalTransform>(ps.pressed);
            if (cn && gt && cn->size.x > 0.0f) {
                // The thumb's centre travels half its width in from each end: the pointer maps over
                // that travel, so the thumb stays under it and a press on it keeps the value.
                const float inset = std::clamp(thumb_width(w, ps.pressed), 0.0f, cn->size.x) / 2.0f;
                const float left = gt->translation.x - (cn->size.x / 2.0f - inset) * gt->scale.x;
                const float travel = (cn->size.x - 2.0f * inset) * gt->scale.x;
                const float v = travel > 0.0f ? slider_value_at(*s, (drag_point.x - left) / travel) : s->value;
                if (v != s->value) w.get_mut<Slider>(ps.pressed)->value = v;
            }
        }
    };
    // Clicked twice in one frame, a button fires once, as it did before the frame's clicks were
    // told apart: its first may close what the second was meant for.
    std::vector<Entity> fired;
    const auto release = [&](const std::optional<glm::vec2>& release_at) {
        if (release_at) drag_to(*release_at);
        else if (cursor && cursor->position) drag_to(*cursor->position);
        // Released over itself: over it or a descendant where the button came up.
        bool over = false;
        for (Entity e : hits_at(release_at))
            for (Entity a = e; !a.is_none() && !over; a = w.parent(a)) over = a == ps.pressed;
        if (!ps.pressed.is_none() && w.is_alive(ps.pressed) && over && !w.has<InteractionDisabled>(ps.pressed) &&
            w.has<Button>(ps.pressed) && std::find(fired.begin(), fired.end(), ps.pressed) == fired.end()) {
            fired.push_back(ps.pressed);
            w.send(Activate{ps.pressed});
        }
        ps.pressed = Entity::none();
    };
    for (const Struck& b : struck) {
        if (b.pressed) press(b.at);
        else release(b.at);
    }
    // Still held after the frame's last press, or from before: the slider follows the pointer.
    if ((struck.empty() || struck.back().pressed) && cursor && cursor->position) drag_to(*cursor->position);

    std::vector<Entity> widgets;
    if (const auto* s = w.storage<Interaction>()) widgets.assign(s->entities().begin(), s->entities().end());
    if (const auto* s = w.storage<Hovered>())
        for (Entity e : s->entities())
            if (!w.has<Interaction>(e)) widgets.push_back(e);
    for (Entity e : widgets) {
        const bool disabled = w.has<InteractionDisabled>(e);
        const bool over = hovered.contains(e);
        Interaction state = Interaction::None;
        if (!disabled) {
            if (ps.pressed == e) state = Interaction::Pressed;
            else if (over) state = Interaction::Hovered;
        }
        if (const auto* i = w.get<Interaction>(e); i && *i != state) *w.get_mut<Interaction>(e) = state;
        if (const auto* h = w.get<Hovered>(e); h && h->value != over) w.get_mut<Hovered>(e)->value = over;
    }
}

namespace {

bool within(const World& w, Entity e, Entity scope) {
    for (Entity a = e; !a.is_none(); a = w.parent(a))
        if (a == scope) return true;
    return false;
}

}  // namespace

Entity keyboard_scope(const World& w) {
    Entity top = Entity::none();
    std::uint32_t top_stack = 0;
    if (const auto* s = w.storage<ModalTabGroup>())
        for (Entity e : s->entities()) {
            if (!visible(w, e)) continue;
            const auto* cn = w.get<ComputedNode>(e);
            const std::uint32_t stack = cn ? cn->stack_index : 0u;
            if (top.is_none() || stack >= top_stack) {
                top = e;
                top_stack = stack;
            }
        }
    return top;
}

Entity next_in_tab_order(World& w, Entity current, bool backwards) {
    const Entity scope = keyboard_scope(w);
    std::vector<std::tuple<std::int32_t, std::uint32_t, Entity>> order;
    if (const auto* s = w.storage<TabIndex>())
        for (Entity e : s->entities()) {
            if (w.has<InteractionDisabled>(e) || !visible(w, e) || w.get<TabIndex>(e)->value < 0) continue;
            if (!scope.is_none() && !within(w, e, scope)) continue;
            const auto* cn = w.get<ComputedNode>(e);
            order.push_back({w.get<TabIndex>(e)->value, cn ? cn->stack_index : 0u, e});
        }
    if (order.empty()) return Entity::none();
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    std::size_t at = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (std::get<2>(order[i]) == current) at = i;
    if (at == order.size()) return std::get<2>(backwards ? order.back() : order.front());
    const std::size_t n = order.size();
    return std::get<2>(order[backwards ? (at + n - 1) % n : (at + 1) % n]);
}

namespace {

// How far `e`'s centre lies from the centre of its ancestor `area` as the layout placed them,
// physical pixels of the layout: the transforms of the nodes between (a pane's entrance rising
// into place, a hovered button's swell) move only where they are drawn, and a scroll that
// followed them would leave the node off by what they moved once they end. Each node's drawn
// centre is its parent's map of its laid centre moved by its own translation; undone step by step
// up to the area.
std::optional<glm::vec2> laid_offset(const World& w, Entity e, Entity area) {
    const auto* cn = w.get<ComputedNode>(e);
    if (!cn) return std::nullopt;
    const float ui_scale = 1.0f / cn->inverse_scale_factor;
    glm::vec2 offset{0.0f};
    for (Entity x = e; x != area; x = w.parent(x)) {
        const Entity up = w.parent(x);
        const auto* gx = w.get<UiGlobalTransform>(x);
        const auto* gu = up.is_none() ? nullptr : w.get<UiGlobalTransform>(up);
        if (!gx || !gu) return std::nullopt;
        offset += (gx->translation - gu->translation) / glm::max(glm::abs(gu->scale), glm::vec2(1e-6f));
        if (const auto* t = w.get<UiTransform>(x)) offset -= t->translation * ui_scale;
    }
    return offset;
}

}  // namespace

void scroll_into_view(World& w, Entity e) {
    if (e.is_none() || !w.is_alive(e) || !visible(w, e)) return;
    const auto* cn = w.get<ComputedNode>(e);
    if (!cn) return;
    const glm::vec2 half = cn->size / 2.0f;
    // Layout pixels the areas inside this one moved the node by.
    glm::vec2 moved{0.0f};
    for (Entity a = w.parent(e); !a.is_none(); a = w.parent(a)) {
        const auto* sp = w.get<ScrollPosition>(a);
        const auto* an = w.get<ComputedNode>(a);
        if (!sp || !an) continue;
        const std::optional<glm::vec2> at = laid_offset(w, e, a);
        if (!at) return;
        // The node's box and the area's content box, about the area's centre as laid out: inside
        // its padding the node's focus ring, drawn round it, shows too, where at the border it
        // would be cut.
        const glm::vec2 lo = *at - moved - half, hi = *at - moved + half;
        const glm::vec2 alo = -an->size / 2.0f + glm::vec2(an->border.left + an->padding.left, an->border.top + an->padding.top);
        const glm::vec2 ahi =
            an->size / 2.0f - glm::vec2(an->border.right + an->padding.right, an->border.bottom + an->padding.bottom);
        glm::vec2 shift{0.0f};  // layout pixels the content moves back
        for (int k = 0; k < 2; ++k) {
            // A node taller than the area shows its start.
            if (lo[k] < alo[k] || hi[k] - lo[k] > ahi[k] - alo[k]) shift[k] = lo[k] - alo[k];
            else if (hi[k] > ahi[k]) shift[k] = hi[k] - ahi[k];
        }
        if (shift == glm::vec2(0.0f)) continue;  // in view here: this area is left as it is
        // From the offset the layout used, which it holds to the area's reach.
        const glm::vec2 was = glm::clamp(sp->offset, glm::vec2(0.0f), an->scroll_max);
        const glm::vec2 offset = glm::clamp(was + shift * an->inverse_scale_factor, glm::vec2(0.0f), an->scroll_max);
        if (!(ScrollPosition{offset} == *sp)) w.insert(a, ScrollPosition{offset});
        moved += (offset - was) / an->inverse_scale_factor;
    }
}

namespace {

// Whether Enter or Space on `e` presses it: a focused, enabled, visible button, not one outside
// the modal group that holds the keyboard, which a click could not reach either.
bool presses_on_key(World& w, Entity e) {
    if (e.is_none() || !w.is_alive(e) || !w.has<Button>(e) || w.has<InteractionDisabled>(e) || !visible(w, e)) return false;
    const Entity scope = keyboard_scope(w);
    return scope.is_none() || within(w, e, scope);
}

}  // namespace

void handle_focus_keys(World& w) {
    bool moved = false;
    std::vector<Entity> pressed;
    std::vector<FocusMove> moves;
    const auto keys = w.read<KeyboardInput>();
    const std::uint64_t first_key = w.resource<engine::Messages<KeyboardInput>>().end_cursor() - keys.size();
    // A key held when the window lost the focus has no press to follow once it is back.
    std::vector<std::uint64_t> losses;
    if (w.has_resource<engine::Messages<WindowFocused>>())
        for (const WindowFocused& f : w.read<WindowFocused>())
            if (!f.focused) losses.push_back(f.keys_before);
    std::sort(losses.begin(), losses.end());
    auto loss = losses.begin();
    KeyTargets* targets = w.get_resource_mut<KeyTargets>();
    std::vector<std::pair<std::int32_t, Entity>> held = targets ? std::move(targets->held) : decltype(held){};
    std::vector<Entity> struck_on(keys.size(), Entity::none());
    // In the order they were struck: a slow frame can carry Enter and then Tab, and the Enter is
    // the button's that had the focus then, not the one Tab goes on to.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyboardInput& k = keys[i];
        for (; loss != losses.end() && *loss <= first_key + i; ++loss) held.clear();
        const Entity now = w.resource<InputFocus>().entity;
        const std::int32_t place = key_at_place(k).value;
        const auto h = std::find_if(held.begin(), held.end(), [&](const auto& p) { return p.first == place; });
        if (!k.pressed) {
            if (h != held.end()) held.erase(h);
            struck_on[i] = now;
            continue;
        }
        // A repeat is its press's: where the focus moved on meanwhile, it is no key of the new focus.
        if (k.repeat && (h == held.end() || h->second != now)) continue;
        struck_on[i] = now;
        Entity after = now;
        if (k.keycode == SDLK_TAB) {
            after = next_in_tab_order(w, now, (k.modifiers & KMOD_SHIFT) != 0);
            w.resource_mut<InputFocus>().entity = after;
            moves.push_back({first_key + i, now, after});
            moved = true;
        } else if (!k.repeat && (k.keycode == SDLK_RETURN || k.keycode == SDLK_KP_ENTER || k.keycode == SDLK_SPACE)) {
            // A held key repeats; a button acts once per press, as a click does once per release.
            if (presses_on_key(w, now)) pressed.push_back(now);
        }
        // Tab's repeats follow the focus it moves.
        if (h != held.end()) h->second = after;
        else held.push_back({place, after});
    }
    if (loss != losses.end()) held.clear();
    if (auto* m = w.get_resource_mut<FocusMoves>()) m->moves = std::move(moves);
    if (targets) *targets = KeyTargets{first_key, std::move(struck_on), std::move(held)};
    for (const Entity e : pressed) w.send(Activate{e});
    // A keyboard user follows the focus: one moved to a part of a scroll area out of view brings
    // it into view. Once, for where it ends: the boxes are the last layout's, which a second
    // scroll in the same frame would not match.
    if (moved) scroll_into_view(w, w.resource<InputFocus>().entity);
}

std::vector<StruckKey> read_struck_keys(World& w) {
    const auto keys = w.read<KeyboardInput>();
    const std::uint64_t first_key = w.resource<engine::Messages<KeyboardInput>>().end_cursor() - keys.size();
    const auto* targets = w.get_resource<KeyTargets>();
    // Without the focus keys' record (an app without them) every key is the focus's as it is.
    const auto* focus = w.get_resource<InputFocus>();
    const Entity now = !targets && focus ? focus->entity : Entity::none();
    std::vector<StruckKey> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t at = first_key + i;
        Entity on = now;
        if (targets && at >= targets->first_key && at - targets->first_key < targets->struck_on.size())
            on = targets->struck_on[at - targets->first_key];
        out.push_back({keys[i], on});
    }
    return out;
}

void hand_focus_on(World& w, Entity from, Entity to) {
    auto* focus = w.get_resource_mut<InputFocus>();
    if (!focus || focus->entity != from) return;
    focus->entity = to;
    if (auto* targets = w.get_resource_mut<KeyTargets>())
        for (auto& [place, on] : targets->held)
            if (on == from) on = to;
}

}  // namespace ui_toolkit
