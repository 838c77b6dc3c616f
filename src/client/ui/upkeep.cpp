/*
 * Keeps the interface in step with its state: overall scale, text field limits, sliders, toggles,
 * focus, dialogs, sound cues, timing and the font atlas. Several systems gather the entities
 * concerned first and write afterwards, and then only where a value differs. For widgets, state_of
 * settles on one state, apply_widget_looks and move_toggle_knobs turn it into colours and scale,
 * and compensate_child_scale undoes a parent's scale on marked children. Text limits work from two
 * sides: queued inserts are trimmed before they are applied, and stored text that is still too
 * long is cut afterwards.
 */
#include "client/ui/upkeep.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/motion.hpp"
#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/schedule.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

using engine::Entity;
using engine::World;
using ui_toolkit::Color;

// ---- UI scale

float fit_scale(float physical_height, float factor, float user) {
    // The scale is 1 for a logical height of 1080. A window 2160 pixels high with factor 2 and
    // user scale 1 gives 1080 / 1080 = 1. The user's share is held to 0.8 to 1.5 and the result to
    // 0.5 to 3, so a 400 pixel window gets 0.5, not 0.37. The factor must not be 0.
    const float height = physical_height / factor;
    const float s = std::min(std::max(user, 0.8f), 1.5f) * height / 1080.0f;
    return std::min(std::max(s, 0.5f), 3.0f);
}

// Works only after a window resize or a change of the user's scale. Without a known window size
// nothing is set, and a missing UserScale counts as 1.
void fit_ui_scale(World& w) {
    bool resized = false;
    for ([[maybe_unused]] const ui_toolkit::WindowResized& r : w.read<ui_toolkit::WindowResized>()) resized = true;
    if (!resized && !w.resource_changed<UserScale>()) return;
    const auto* win = w.get_resource<UiWindowSize>();
    if (!win) return;
    const float user = w.has_resource<UserScale>() ? w.resource<UserScale>().value : 1.0f;
    const float s = fit_scale(float(win->height), win->scale_factor, user);
    if (!w.has_resource<ui_toolkit::UiScale>()) w.insert_resource(ui_toolkit::UiScale{s});
    else if (w.resource<ui_toolkit::UiScale>().factor != s) w.resource_mut<ui_toolkit::UiScale>().factor = s;
}

// ---- text field caps

namespace {

// Whether the filter lets every code point of the text through; ill-formed bytes pass here and
// are the text-editing step's to judge.
bool filter_accepts(const ui_toolkit::EditableText& field, std::string_view text) {
    if (!field.filter) return true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = base::utf8_sequence_length(text, at);
        if (n == 0) return true;
        const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
        // The masks strip the length bits from the lead byte, and each further byte adds six bits:
        // C3 A9 gives 3, then 0xE9.
        char32_t c = n == 1 ? byte(0) : n == 2 ? byte(0) & 0x1F : n == 3 ? byte(0) & 0x0F : byte(0) & 0x07;
        for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
        if (!field.filter(c)) return false;
        at += n;
    }
    return true;
}

}  // namespace

// Trims queued inserts so that the text they lead to stays within max_bytes. Composition bytes and
// selected bytes are not counted as used, since an insert is taken to replace them. With a limit
// of 10, 8 bytes of text and 3 of them selected, 5 are used, so an insert of 7 bytes is cut to 5.
void cap_inserts(ui_toolkit::EditableText& field, std::size_t max_bytes) {
    std::size_t committed = field.text.size();
    if (field.composition) committed -= std::min(committed, std::size_t{field.composition->second - field.composition->first});
    const std::size_t selected = field.selection.end() - field.selection.begin();
    std::size_t used = committed > selected ? committed - selected : 0;
    for (ui_toolkit::TextEdit& e : field.pending) {
        auto* insert = std::get_if<ui_toolkit::edit::Insert>(&e);
        // Another kind of edit can change the length in ways this count does not follow, so the
        // forecast ends there. What comes later is left to enforce_field_caps.
        if (!insert) break;
        // A refused insert uses up no room, so it cannot shorten the ones queued behind it.
        if (!filter_accepts(field, insert->text)) continue;
        const std::size_t free = max_bytes > used ? max_bytes - used : 0;
        std::size_t keep = insert->text.size();
        if (keep > free) {
            keep = free;
            // Steps back to the start of a code point so that none is split. With 2 bytes free,
            // the 3 bytes of an a and an é would be cut inside the é, so one byte is kept. A UTF-8
            // sequence has at most three continuation bytes, hence three steps.
            for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(insert->text[keep]) & 0xC0) == 0x80; ++back)
                --keep;
            insert->text.resize(keep);
        }
        used += keep;
    }
}

// Works on the queue of pending edits, so it has to run before they are applied. Only fields with
// something queued are opened for writing.
void cap_field_inserts(World& w) {
    std::vector<Entity> fields;
    w.query<const ui_toolkit::EditableText, const FieldCap>().each(
        [&](Entity e, const ui_toolkit::EditableText& t, const FieldCap&) {
            if (!t.pending.empty()) fields.push_back(e);
        });
    for (Entity e : fields) cap_inserts(*w.get_mut<ui_toolkit::EditableText>(e), w.get<FieldCap>(e)->max_bytes);
}

// Cuts changed fields that are longer than their cap, whichever way the text got there. The bytes
// just before the caret go first, as that is where typed or pasted text ends; if the caret does
// not allow that, the end of the text is cut.
void enforce_field_caps(World& w) {
    std::vector<Entity> changed;
    w.query<const ui_toolkit::EditableText, const FieldCap>().changed<ui_toolkit::EditableText>().each(
        [&](Entity e, const ui_toolkit::EditableText&, const FieldCap&) { changed.push_back(e); });
    for (Entity e : changed) {
        const std::size_t cap = w.get<FieldCap>(e)->max_bytes;
        const ui_toolkit::EditableText& ro = *w.get<ui_toolkit::EditableText>(e);
        const std::size_t len = ro.text.size();
        // Text still being composed is left alone; the cap applies when the field next changes
        // with no composition open.
        if (len <= cap || ro.composition) continue;
        ui_toolkit::EditableText& f = *w.get_mut<ui_toolkit::EditableText>(e);
        const std::size_t excess = len - cap;
        const std::size_t caret = f.selection.focus;
        const bool on_boundary = caret == len || (caret < len && (static_cast<unsigned char>(f.text[caret]) & 0xC0) != 0x80);
        // With a cap of 5 and the text abXYcde, a caret at 4 gives an excess of 2: XY is erased
        // and the caret lands at 2. The start may move further back to a code point boundary,
        // which leaves the text slightly under the cap.
        if (excess <= caret && caret <= len && on_boundary) {
            std::size_t start = caret - excess;
            while (start > 0 && (static_cast<unsigned char>(f.text[start]) & 0xC0) == 0x80) --start;
            f.text.erase(start, caret - start);
            const ui_toolkit::Selection collapsed{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start)};
            if (f.selection != collapsed) {
                f.selection = collapsed;
                ++f.generation;
            }
        } else {
            f.text = std::string(base::utf8_truncate(f.text, cap));
            f.layout_dirty = true;
            f.composition.reset();
            const auto end = static_cast<std::uint32_t>(f.text.size());
            f.selection = {std::min(f.selection.anchor, end), std::min(f.selection.focus, end)};
            // The clamped focus may equal the length, where c_str() yields the terminating zero. A
            // focus inside a code point sends the whole selection to the end.
            if ((static_cast<unsigned char>(f.text.c_str()[f.selection.focus]) & 0xC0) == 0x80) f.selection = {end, end};
            ++f.generation;
        }
        f.layout_dirty = true;
        if (const auto* t = w.get<ui_toolkit::Text>(e); t && t->text != f.text) w.get_mut<ui_toolkit::Text>(e)->text = f.text;
    }
}

void style_caret(World& w) {
    const auto* win = w.get_resource<UiWindowSize>();
    const float factor = win ? win->scale_factor : 1.0f;
    const bool blink = w.has_resource<Motion>() && w.resource<Motion>() == Motion::Full;
    const std::optional<double> period = blink ? std::optional(CARET_BLINK_S) : std::nullopt;
    std::vector<std::pair<Entity, float>> restyle;
    w.query<const ui_toolkit::CaretStyle, const ui_toolkit::TextFont>().each(
        [&](Entity e, const ui_toolkit::CaretStyle& cs, const ui_toolkit::TextFont& font) {
            if (font.size.unit != ui_toolkit::FontSize::Unit::Px || font.size.value <= 0.0f) return;
            // The width is stored as a share of the font size, so two logical pixels become 2 x 1
            // / 16 = 0.125 for a 16 px font at factor 1. The check above also keeps a size of 0
            // out of this division.
            const float width = 2.0f * factor / font.size.value;
            if (cs.width != width || cs.blink_period != period) restyle.push_back({e, width});
        });
    for (const auto& [e, width] : restyle) {
        auto& cs = *w.get_mut<ui_toolkit::CaretStyle>(e);
        cs.width = width;
        cs.blink_period = period;
    }
}

// ---- widget upkeep

namespace {

// Visits everything below the root, but not the root itself, parents before their children. The
// stack holds its own copies of the entities, so fn may insert components on the one it is given,
// as tint_disabled_slider does.
template <typename F>
void each_descendant(const World& w, Entity root, F&& fn) {
    std::vector<Entity> stack(w.children(root).begin(), w.children(root).end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        fn(e);
        for (Entity c : w.children(e)) stack.push_back(c);
    }
}

}  // namespace

// One percentage serves as the fill's width and the thumb's left offset, which keeps the two
// together. Entities marked SliderFill or SliderThumb must carry a Node, because it is read
// without a check.
void update_slider_fill(World& w) {
    std::vector<Entity> sliders;
    w.query<const ui_toolkit::Slider>().changed<ui_toolkit::Slider>().each(
        [&](Entity e, const ui_toolkit::Slider&) { sliders.push_back(e); });
    for (Entity s : sliders) {
        const ui_toolkit::Slider& sl = *w.get<ui_toolkit::Slider>(s);
        const ui_toolkit::Val p = ui_toolkit::Val::percent(slider_percent(sl.value, sl.min, sl.max));
        each_descendant(w, s, [&](Entity d) {
            if (w.has<SliderFill>(d) && !(w.get<ui_toolkit::Node>(d)->width == p)) w.get_mut<ui_toolkit::Node>(d)->width = p;
            if (w.has<ui_toolkit::SliderThumb>(d) && !(w.get<ui_toolkit::Node>(d)->left == p))
                w.get_mut<ui_toolkit::Node>(d)->left = p;
        });
    }
}

void tint_disabled_slider(World& w) {
    std::vector<Entity> sliders;
    w.query<const ui_toolkit::Slider>().added<ui_toolkit::InteractionDisabled>().each(
        [&](Entity e, const ui_toolkit::Slider&) { sliders.push_back(e); });
    // Removing the component leaves nothing to query, so sliders enabled again are found in the
    // removal record. It can name entities that are gone by now, hence the test for life. The tint
    // is taken from the present state, so a slider listed twice ends up right.
    for (const auto& [e, tick] : w.storage_for<ui_toolkit::InteractionDisabled>().removed())
        if (tick > w.last_run() && w.is_alive(e) && w.has<ui_toolkit::Slider>(e)) sliders.push_back(e);
    for (Entity s : sliders) {
        const Color c = Color::srgba(1, 1, 1, w.has<ui_toolkit::InteractionDisabled>(s) ? 0.8f : 1.0f);
        each_descendant(w, s, [&](Entity d) {
            if (!w.has<SliderFill>(d) && !w.has<ui_toolkit::SliderThumb>(d)) return;
            const auto* bg = w.get<ui_toolkit::BackgroundColor>(d);
            if (!bg || !(bg->color == c)) w.insert(d, ui_toolkit::BackgroundColor{c});
        });
    }
}

// Sets ChildFocus on a parent while one of its direct children has the focus; deeper descendants
// do not count. When focus moves between two children of one parent the flag stays true.
void mirror_child_focus(World& w) {
    if (!w.resource_changed<ui_toolkit::InputFocus>()) return;
    const Entity focused = w.resource<ui_toolkit::InputFocus>().entity;
    std::vector<Entity> with_parent;
    if (const auto* s = w.storage<engine::ChildOf>()) with_parent.assign(s->entities().begin(), s->entities().end());
    for (Entity e : with_parent) {
        const Entity p = w.parent(e);
        const auto* cf = w.get<ChildFocus>(p);
        if (!cf) continue;
        const bool v = focused == e;
        // Only the focused child may set the flag; its siblings must not clear it again.
        if (v && !cf->value) w.get_mut<ChildFocus>(p)->value = true;
        else if (!v && cf->value) {
            bool any = false;
            for (Entity c : w.children(p)) any = any || c == focused;
            if (!any) w.get_mut<ChildFocus>(p)->value = false;
        }
    }
}

// Outlines on menu buttons belong to this system: the focused button gets one, and any other
// button loses the one it has, whoever put it there. With no focus resource the target is none.
void update_focus_ring(World& w) {
    const auto* focus = w.get_resource<ui_toolkit::InputFocus>();
    const Entity target = focus ? focus->entity : Entity::none();
    engine::Commands c = w.commands();
    w.each<const MenuButton>([&](Entity e, const MenuButton&) {
        const bool has = w.has<ui_toolkit::Outline>(e);
        if (e == target && !has) c.entity(e).insert(ui_toolkit::Outline{2.0f, 3.0f, Color::white()});
        if (e != target && has) c.entity(e).remove<ui_toolkit::Outline>();
    });
}

// Gives marked children the inverse of their parent's scale so that they keep their size: a parent
// at 1.02 puts its child at about 0.98. Neither axis of the parent's scale may be 0, as both are
// divisors.
void compensate_child_scale(World& w) {
    std::vector<Entity> nodes;
    w.query<const ui_toolkit::UiTransform>().changed<ui_toolkit::UiTransform>().each(
        [&](Entity e, const ui_toolkit::UiTransform&) { nodes.push_back(e); });
    for (Entity n : nodes) {
        const glm::vec2 s = w.get<ui_toolkit::UiTransform>(n)->scale;
        const glm::vec2 inv{1.0f / s.x, 1.0f / s.y};
        for (Entity c : w.children(n)) {
            if (!w.has<ScaleCompensated>(c)) continue;
            const auto* t = w.get<ui_toolkit::UiTransform>(c);
            if (!t) w.insert(c, ui_toolkit::UiTransform{{0, 0}, inv});
            else if (t->scale != inv) w.get_mut<ui_toolkit::UiTransform>(c)->scale = inv;
        }
    }
}

void animate_dialog_in(World& w) {
    std::vector<Entity> dialogs;
    w.query<const DialogRoot>().added<DialogRoot>().each([&](Entity e, const DialogRoot&) { dialogs.push_back(e); });
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    if (m == Motion::Off || dialogs.empty()) return;
    // Reduced motion keeps the fade alone, at 0.15 s. Full motion takes 0.18 s and also grows the
    // dialog's direct children from 0.96 to 1. With motion off the dialog has already been left as
    // it was spawned.
    const float duration = m == Motion::Reduced ? 0.15f : 0.18f;
    const engine::Instant now = w.has_resource<engine::RealTime>()
                                    ? w.resource<engine::RealTime>().startup() + w.resource<engine::RealTime>().elapsed
                                    : std::chrono::steady_clock::now();
    engine::Commands cmd = w.commands();
    for (Entity d : dialogs) {
        cmd.entity(d).insert(Fade{{{now, 0.0f, duration, Easing::CubicOut}, 0.0f, 1.0f}, std::nullopt, 0.0f, 0, 0});
        if (m != Motion::Full) continue;
        for (Entity c : w.children(d)) {
            Tween t;
            t.scale = ScalarTrack{{now, 0.0f, duration, Easing::CubicOut}, 0.96f, 1.0f};
            cmd.entity(c).insert(std::move(t));
            if (!w.has<ui_toolkit::UiTransform>(c)) cmd.entity(c).insert(ui_toolkit::UiTransform{});
        }
    }
}

namespace {

// The order of the tests is the order of precedence: disabled, pinned, selected, then the pointer.
// A selected widget under the pointer therefore stays Selected and does not take the hover scale.
WidgetState state_of(const World& w, Entity e) {
    if (w.has<ui_toolkit::InteractionDisabled>(e)) return WidgetState::Disabled;
    if (const auto* p = w.get<PinnedState>(e)) return p->state;
    if (const auto* s = w.get<Selected>(e); s && s->value) return WidgetState::Selected;
    if (const auto* i = w.get<ui_toolkit::Interaction>(e)) {
        if (*i == ui_toolkit::Interaction::Pressed) return WidgetState::Pressed;
        if (*i == ui_toolkit::Interaction::Hovered) return WidgetState::Hovered;
    }
    return WidgetState::Normal;
}

}  // namespace

void apply_widget_looks(World& w) {
    std::vector<Entity> widgets;
    const auto* looks = w.storage<Look>();
    if (!looks) return;
    for (Entity e : looks->entities())
        if (w.is_added<Look>(e) || w.is_changed<ui_toolkit::Interaction>(e) || w.is_added<ui_toolkit::InteractionDisabled>(e) ||
            w.is_changed<PinnedState>(e) || w.is_changed<Selected>(e))
            widgets.push_back(e);
    // A removed marker can change the state as much as an added one, yet none of the change tests
    // above sees it. A widget gathered twice does no harm, since the second round finds the same
    // values in place.
    for (const auto& [e, tick] : w.storage_for<ui_toolkit::InteractionDisabled>().removed())
        if (tick > w.last_run() && w.is_alive(e) && w.has<Look>(e)) widgets.push_back(e);
    for (const auto& [e, tick] : w.storage_for<PinnedState>().removed())
        if (tick > w.last_run() && w.is_alive(e) && w.has<Look>(e)) widgets.push_back(e);
    for (Entity e : widgets) {
        const Look look = *w.get<Look>(e);
        const WidgetState state = state_of(w, e);
        const LookStyle st = look_style(look, state);
        if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(e); !bg || !(bg->color == st.fill))
            w.insert(e, ui_toolkit::BackgroundColor{st.fill});
        const auto border = ui_toolkit::BorderColor::all(st.border);
        if (const auto* bc = w.get<ui_toolkit::BorderColor>(e);
            !bc || !(bc->left == border.left && bc->right == border.right && bc->top == border.top && bc->bottom == border.bottom))
            w.insert(e, border);
        // A keycap inside a widget keeps its own dark text on its light cap.
        std::vector<Entity> stack(w.children(e).begin(), w.children(e).end());
        // Children are pushed only after the keycap test, so the walk passes over everything
        // inside a keycap too.
        while (!stack.empty()) {
            const Entity d = stack.back();
            stack.pop_back();
            if (w.has<Keycap>(d)) continue;
            if (const auto* tc = w.get<ui_toolkit::TextColor>(d); tc && !(tc->color == st.text))
                w.get_mut<ui_toolkit::TextColor>(d)->color = st.text;
            for (Entity c : w.children(d)) stack.push_back(c);
        }
        // Rows and fields keep their size; the other looks answer the pointer.
        if (look == Look::Row || look == Look::Input) continue;
        const float target = state == WidgetState::Hovered ? 1.02f : state == WidgetState::Pressed ? 0.97f : 1.0f;
        // Only widgets that already have a UiTransform answer with scale; none is added here.
        if (const auto* t = w.get<ui_toolkit::UiTransform>(e); t && t->scale != glm::vec2(target))
            w.get_mut<ui_toolkit::UiTransform>(e)->scale = glm::vec2(target);
    }
}

namespace {

// A knob on its way to where its toggle's state put it.
struct KnobSlide {
    ScalarTrack offset;  // along x, logical pixels, ending at 0
};

constexpr float KNOB_INSET = 3.0f;
constexpr float KNOB_SLIDE_SECONDS = 0.15f;

}  // namespace

// The chain runs the systems in the order listed. compensate_child_scale comes after
// apply_widget_looks and apply_motion so that it works from this run's scales; placed earlier, it
// would answer them a run late.
engine::SystemGroup widget_upkeep_systems() {
    using engine::system;
    return engine::chain(system("client::ui::update_slider_fill", update_slider_fill),
                         system("client::ui::tint_disabled_slider", tint_disabled_slider),
                         system("client::ui::mirror_child_focus", mirror_child_focus),
                         system("client::ui::update_focus_ring", update_focus_ring),
                         system("client::ui::apply_widget_looks", apply_widget_looks),
                         system("client::ui::animate_dialog_in", animate_dialog_in),
                         system("client::ui::apply_motion", apply_motion),
                         system("client::ui::compensate_child_scale", compensate_child_scale),
                         system("client::ui::move_toggle_knobs", move_toggle_knobs),
                         system("client::ui::add_hit_pads", add_hit_pads));
}

void move_toggle_knobs(World& w) {
    const engine::Instant now = w.has_resource<engine::RealTime>()
                                    ? w.resource<engine::RealTime>().startup() + w.resource<engine::RealTime>().elapsed
                                    : std::chrono::steady_clock::now();
    const Motion motion = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    std::vector<Entity> knobs;
    if (const auto* s = w.storage<ToggleKnob>()) knobs.assign(s->entities().begin(), s->entities().end());
    engine::Commands cmd = w.commands();
    for (Entity k : knobs) {
        const Entity t = w.parent(k);
        const auto* look = t.is_none() ? nullptr : w.get<Look>(t);
        const auto* toggle = t.is_none() ? nullptr : w.get<ui_toolkit::Node>(t);
        const auto* knob = w.get<ui_toolkit::Node>(k);
        if (!look || !toggle || !knob) continue;
        const bool on = w.has<Selected>(t) && w.get<Selected>(t)->value != 0;
        // The padding box of the toggle, less the knob and its inset on the right.
        const float inner = toggle->width.value - toggle->border.left.value - toggle->border.right.value;
        // For a toggle 44 wide with 1 px borders and a knob 18 wide, inner is 42, so the knob sits
        // at 42 - 3 - 18 = 21 when on and at 3 when off. The sums use bare numbers, so these sizes
        // must be in pixels.
        const float left = on ? inner - KNOB_INSET - knob->width.value : KNOB_INSET;
        if (knob->left != ui_toolkit::Val::px(left)) {
            const float was = knob->left.value;
            w.get_mut<ui_toolkit::Node>(k)->left = ui_toolkit::Val::px(left);
            // A knob being placed the first time does not travel.
            if (motion == Motion::Full && !w.is_added<ToggleKnob>(k)) {
                // The node takes its final place at once and the slide offsets it back to the old
                // one: from 3 to 21 it starts at -18 and ends at 0. In the other motion modes the
                // knob simply jumps.
                cmd.entity(k).insert(KnobSlide{{{now, 0.0f, KNOB_SLIDE_SECONDS, Easing::CubicOut}, was - left, 0.0f}});
                if (!w.has<ui_toolkit::UiTransform>(k)) cmd.entity(k).insert(ui_toolkit::UiTransform{});
            }
        }
        const Color colour = look_style(*look, state_of(w, t)).text;
        if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(k); !bg || !(bg->color == colour))
            w.insert(k, ui_toolkit::BackgroundColor{colour});
    }
    std::vector<std::pair<Entity, float>> slides;
    w.query<const KnobSlide>().each([&](Entity e, const KnobSlide& s) {
        const auto [x, done] = sample_scalar_track(s.offset, now);
        // A finished slide ends on exactly 0, so no remainder of the curve is left in the
        // translation once the component goes.
        slides.emplace_back(e, done ? 0.0f : x);
        if (done) cmd.entity(e).remove<KnobSlide>();
    });
    for (const auto& [e, x] : slides)
        if (auto* tr = w.get_mut<ui_toolkit::UiTransform>(e); tr && tr->translation.x != x) tr->translation.x = x;
}

// Gives each newly marked node an absolutely placed child that reaches beyond it by the node's own
// padding, which enlarges the area without moving the layout. The padding is read once, when the
// marker is added.
void add_hit_pads(World& w) {
    std::vector<Entity> nodes;
    w.query<const WantsHitPad>().added<WantsHitPad>().each([&](Entity e, const WantsHitPad&) { nodes.push_back(e); });
    engine::Commands cmd = w.commands();
    for (Entity n : nodes) {
        const auto* node = w.get<ui_toolkit::Node>(n);
        if (!node) continue;
        // Padding of 10 px becomes an offset of -10 px, which pushes that edge of the pad
        // outwards. Auto has no number to negate and stays as it is.
        auto neg = [](ui_toolkit::Val v) {
            if (v.kind != ui_toolkit::Val::Kind::Auto) v.value = -v.value;
            return v;
        };
        ui_toolkit::Node pad;
        pad.position_type = ui_toolkit::PositionType::Absolute;
        pad.left = neg(node->padding.left);
        pad.right = neg(node->padding.right);
        pad.top = neg(node->padding.top);
        pad.bottom = neg(node->padding.bottom);
        const Entity c = cmd.spawn(std::move(pad), HitPad{});
        // Either entity may be gone by the time the command runs, so both are tested then and not
        // here.
        cmd.add([c, n](World& world) {
            if (world.is_alive(c) && world.is_alive(n)) world.set_parent(c, n);
        });
    }
}

// ---- UI time span

void wrap_ui_span(World& w) {
    // Hands one shared counter to the systems of UI_SET in both stages; take_ui_time later empties
    // that counter. UiClock and Schedules must exist before this is called.
    UiClock& clock = w.resource_mut<UiClock>();
    const ui_toolkit::SpanCounter counter = clock.time;
    auto& schedules = w.resource_mut<engine::Schedules>();
    const std::size_t n = ui_toolkit::time_set_systems(schedules.get(engine::Update), UI_SET, counter) +
                          ui_toolkit::time_set_systems(schedules.get(engine::PostUpdate), UI_SET, counter);
    w.resource_mut<UiClock>().systems = n;
}

// ---- UI upkeep

namespace {
// The overlay kinds at the last change, which cue_overlays compares with the present ones.
struct CueMemory {
    std::vector<std::uint8_t> seen;
};
// The atlas as last measured, and whether the size warning has been given; it is given once.
struct AtlasMemory {
    bool warned = false;
    std::uint64_t generation = 0;
    std::size_t bytes = 0;
};
}  // namespace

// Compares the kinds as sets, so a new order or a repeated kind makes no sound. Replacing kind 0
// with kind 2 sends both cues, the closing one first. The memory starts empty, so overlays open on
// the first run count as opened.
void cue_overlays(World& w) {
    if (!w.has_resource<Overlays>() || !w.resource_changed<Overlays>()) return;
    CueMemory& mem = w.init_resource<CueMemory>();
    const std::vector<std::uint8_t>& now = w.resource<Overlays>().kinds;
    auto missing_from = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        return std::any_of(a.begin(), a.end(), [&](std::uint8_t k) { return std::find(b.begin(), b.end(), k) == b.end(); });
    };
    if (missing_from(mem.seen, now)) w.send(UiCue{2});
    if (missing_from(now, mem.seen)) w.send(UiCue{1});
    mem.seen = now;
}

void take_ui_time(World& w) {
    // Reading and resetting in one atomic step means that time added by another thread meanwhile
    // lands either in this total or in the next. The limit below keeps the unsigned count within
    // the signed duration.
    const std::uint64_t ns = w.resource<UiClock>().time->exchange(0, std::memory_order_acq_rel);
    const engine::Duration ui(static_cast<std::int64_t>(std::min<std::uint64_t>(ns, INT64_MAX)));
    w.init_resource<UiFrameTime>().ui = ui;
    // The frame trace and the frame-time report read the interface's share from its span slot.
    if (auto* frame = w.get_resource_mut<spans::FrameSpans>()) frame->spans[spans::SPAN_UI] = ui;
}

void cap_font_atlases(World& w) {
    auto* ctx = w.get_resource<ui_toolkit::TextContext>();
    if (!ctx) return;
    AtlasMemory& mem = w.init_resource<AtlasMemory>();
    const std::size_t bytes = ctx->atlas->bytes();
    // Nothing is logged or measured again until the atlas changes. Sizes are in units of a million
    // bytes.
    if (ctx->atlas->generation() == mem.generation && bytes == mem.bytes) return;
    double size = double(bytes) / 1'000'000.0;
    if (size > ATLAS_WARN_MB && !mem.warned) {
        mem.warned = true;
        engine::log::warn("ui", "font atlases {:.1f} MB > {} MB", size, ATLAS_WARN_MB);
    }
    AtlasStats& stats = w.init_resource<AtlasStats>();
    if (size > ATLAS_CAP_MB) {
        ctx->atlas->clear();
        // The atlas generation moves, so the layout relays every text and the glyphs are drawn anew.
        ++stats.clears;
        engine::log::warn("ui", "font atlases {:.1f} MB > cap {} MB: cleared", size, ATLAS_CAP_MB);
        size = 0.0;
    }
    stats.current_mb = size;
    // The peak uses the size from before a clear, while current_mb already shows 0.
    stats.peak_mb = std::max(stats.peak_mb, double(bytes) / 1'000'000.0);
    // Read again after a possible clear, so that the next call does not take this clear for a new
    // change.
    mem.generation = ctx->atlas->generation();
    mem.bytes = ctx->atlas->bytes();
}

// Paints each icon once and files its image handle under the icon's enum value. Another call would
// add a second set of images and replace the handles.
void bake_icons(World& w) {
    auto& images = w.init_resource<ui_toolkit::UiImages>();
    IconSet set;
    for (std::size_t i = 0; i < ICON_COUNT; ++i) set.images[i] = images.add(paint_icon(static_cast<UiIcon>(i)));
    w.insert_resource(set);
}

}  // namespace client::ui
