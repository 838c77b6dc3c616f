/*
 * Chooses one hint number per run from the own player's movement state and the last feedback cue,
 * and keeps it in the View resource for the systems that build, write, paint and animate the row.
 * In the chain the row is built or removed first, from the hint left by the previous run; then the
 * new hint is chosen and used for the text and the pips. The View also holds two countdowns, one
 * for the intro and one for the reminder after a landing. Pips and fills are matched to their
 * share of the charge by the index stored on each.
 */
#include "client/hud/spring_boots.hpp"

#include <algorithm>
#include <cmath>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/tree.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::spring_boots {

namespace {

using ui_toolkit::Color;
using voxel_core::movement::MoveState;

constexpr float LANDING_HOLD_SECS = 1.2f;
constexpr Color AMBER = Color::srgb_u8(255, 194, 122);

// The position is the hint number. hint_for returns it, and the painting and animation test some
// numbers directly, so a reordering has to change those places too. Entry 0 means no hint.
constexpr std::array<std::string_view, 11> HINTS = {"",
                                                    "Hold Space to charge \u00b7 Tap to jump",
                                                    "Release Space to leap",
                                                    "Fully charged \u00b7 Release Space",
                                                    "Release Space to save charge",
                                                    "Charge saved \u00b7 Land to use",
                                                    "Tap Space to leap",
                                                    "Land before charging",
                                                    "Release Space, then hold",
                                                    "Hold Space to charge",
                                                    "Charge cancelled"};

bool active(const Pulse* p, std::uint8_t kind) { return p && p->remaining > 0.0f && p->kind == kind; }
// The boots do nothing in these states (the movement step clears them), so nothing is taught.
bool blocked(const MoveState& s) { return s.flying || s.swimming || s.in_boat; }
Color white(float a) { return Color::srgba(1.0f, 1.0f, 1.0f, a); }

// The stored charge is looked at first, then the key, then the ground, and the cues last. A charge
// of 20 with the key held gives 2 on the ground and 4 in the air, and a charge of 48 on the ground
// gives 3. With the key released, the same charge gives 6 on the ground and 5 in the air.
std::uint8_t hint_for(const MoveState& s, const Pulse* p, bool intro) {
    const std::uint8_t charge = s.spring_charge;
    const bool held = s.spring_held, ground = s.grounded;
    if (charge > 0 && held) return ground ? (charge >= FULL_CHARGE ? 3 : 2) : 4;
    if (charge > 0) return ground ? 6 : 5;
    // The key is down but nothing is charged: no hint while the delay runs, then 8 on the ground
    // or 7 in the air.
    if (held) return s.spring_delay > 0 ? 0 : (ground ? 8 : 7);
    if (!ground) {
        if (active(p, 4) || s.spring_leap) return 7;
        return active(p, 6) ? 10 : 0;
    }
    // The landing and cancel cues come before the intro, which fills in only when neither is
    // running.
    if (active(p, 5)) return 9;
    if (active(p, 6)) return 10;
    return intro ? 1 : 0;
}

// The zig-zag spring of the coil icon.
constexpr std::array<std::array<float, 4>, 7> COIL = {
    {{0, 0, 21, 3}, {15, 3, 3, 3}, {3, 6, 15, 3}, {3, 9, 3, 3}, {3, 12, 15, 3}, {15, 15, 3, 3}, {0, 18, 21, 3}}};

void spawn_row(const ui::UiFonts& fonts, engine::Commands& c, engine::Entity root) {
    using ui_toolkit::Val;
    const engine::Entity row = rows::spawn_row_root(c, root, true);
    // keep_rows looks for this marker among the children of each HUD root; without it a further
    // row would be spawned on every run.
    c.entity(row).insert(BootsRow{});
    ui_toolkit::Node inner;
    inner.height = Val::px(24);
    inner.column_gap = Val::px(8);
    inner.align_items = ui_toolkit::AlignItems::Center;
    const engine::Entity line = ui::spawn_node({c, row}, inner);
    ui_toolkit::Node coil;
    coil.width = Val::px(21);
    coil.height = Val::px(21);
    coil.margin.right = Val::px(4);
    const engine::Entity icon = ui::spawn_node({c, line}, coil);
    // Each COIL entry is left, top, width and height inside the 21 px square; the last bar ends at
    // 18 + 3 = 21.
    for (const auto& b : COIL) rows::icon_bar(c, icon, b[0], b[1], b[2], b[3], white(1.0f));
    // Five matches the 0 to 5 range of pips_filled, which the painting splits up by index.
    for (std::uint64_t i = 0; i < 5; ++i) {
        ui_toolkit::Node pn;
        pn.width = Val::px(12);
        pn.height = Val::px(12);
        pn.border = ui_toolkit::UiRect::all(Val::px(1.5f));
        const engine::Entity pip = ui::spawn_node({c, line}, pn);
        c.entity(pip).insert(Pip{i});
        c.entity(pip).insert(ui_toolkit::BackgroundColor{Color::srgba(0.0f, 0.0f, 0.0f, 0.38f)});
        c.entity(pip).insert(ui_toolkit::BorderColor::all(white(0.25f)));
        c.entity(pip).insert(ui_toolkit::UiTransform{});
        ui_toolkit::Node fn;
        fn.width = Val::percent(0);
        fn.height = Val::percent(100);
        const engine::Entity fill = ui::spawn_node({c, pip}, fn);
        c.entity(fill).insert(ChargeFill{i});
        c.entity(fill).insert(ui_toolkit::BackgroundColor{AMBER});
    }
    const engine::Entity hint = ui::spawn_text({c, row}, std::string(), ui::kit_font(fonts, ui::UiFamily::Sans, 500, 13.0f), white(1.0f));
    ui_toolkit::Node hn;
    hn.padding = ui_toolkit::UiRect::axes(Val::px(10), Val::px(4));
    c.entity(hint).insert(hn);
    c.entity(hint).insert(ui_toolkit::BackgroundColor{PILL_FILL});
    c.entity(hint).insert(ui_toolkit::BorderRadius::all(5));
    // Hidden until update_boots_hint_text has a text for it, so no empty pill shows.
    c.entity(hint).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    c.entity(hint).insert(Hint{});
}

void set_width_percent(engine::World& w, engine::Entity e, float percent) {
    const auto* n = w.get<ui_toolkit::Node>(e);
    if (!n || n->width == ui_toolkit::Val::percent(percent)) return;
    w.get_mut<ui_toolkit::Node>(e)->width = ui_toolkit::Val::percent(percent);
}

void set_transform(engine::World& w, engine::Entity e, const ui_toolkit::UiTransform& t) {
    put_if_changed(w, e, t, [](const ui_toolkit::UiTransform& a, const ui_toolkit::UiTransform& b) { return a == b; });
}

bool key_hints(const engine::World& w) {
    const auto* k = w.get_resource<KeyHints>();
    // Without the resource the hints count as switched on.
    return !k || k->shown;
}

}  // namespace

// A number past the table gives an empty text instead of an out-of-range read.
std::string_view hint_text(std::uint8_t hint) { return hint < HINTS.size() ? HINTS[hint] : std::string_view{}; }

void choose_hint(View& v, const std::optional<MoveState>& move, bool gate_open, const Pulse* pulse, bool hints) {
    v.show_hints = hints;
    // A leap with a charge ends the intro for good, since the systems here only ever lower
    // intro_secs; the landing reminder can be armed again by the next landing cue.
    if (move && gate_open && move->spring_leap && move->spring_launch_charge > 0) {
        v.intro_secs = 0.0f;
        v.landing_secs = 0.0f;
    }
    // Armed again on each run while the landing cue lasts, even with the gate closed, so the 1.2 s
    // count from the cue's last frame.
    if (active(pulse, 5)) v.landing_secs = LANDING_HOLD_SECS;
    const bool intro = v.show_hints && v.intro_secs > 0.0f;
    if (!move || !gate_open || blocked(*move)) {
        v.hint = 0;
        return;
    }
    v.hint = hint_for(*move, pulse, intro);
    // Lets hint 9 outlast its cue, but only where hint_for chose nothing. The held test is needed
    // because hint_for also returns 0 for a held key during the delay.
    if (v.hint == 0 && v.landing_secs > 0.0f && move->grounded && !move->spring_held) v.hint = 9;
}

bool boots_row_wanted(const View& v, const std::optional<MoveState>& move) {
    if (v.hint == 0) return false;
    if (!move || !rows::airborne(*move)) return true;
    // In the air with hints on, a plain jump with neither charge nor delay shows no row, even if
    // the hint number is 7 or 10.
    return !move->glider_open && (!v.show_hints || move->spring_charge > 0 || move->spring_delay > 0);
}

float pips_filled(const MoveState& s, const Pulse* pulse) {
    // A charge of 24 gives 24 / 48 * 5 = 2.5 pips, and a charge above 48 counts as full.
    if (s.spring_charge > 0) return static_cast<float>(std::min(s.spring_charge, FULL_CHARGE)) / FULL_CHARGE * 5.0f;
    // With the charge gone, the take-off and cancel cues drain the pips instead of blanking them
    // at once: at strength 1, 0.14 s left of 0.28 s gives 2.5 pips.
    if (active(pulse, 4) || active(pulse, 6)) return std::clamp(pulse->remaining / PULSE_SECS, 0.0f, 1.0f) * pulse->strength * 5.0f;
    return 0.0f;
}

void BuildBootsRow::operator()(engine::World& w) {
    const auto* view = w.get_resource<View>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!view || !fonts) return;
    // The row builder works from this copy, so it holds no pointer into the world while keep_rows
    // runs on it.
    const ui::UiFonts copy = *fonts;
    rows::keep_rows<BootsRow>(w, boots_row_wanted(*view, rows::own_move(w)),
                              [&](engine::Commands& c, engine::Entity root) { spawn_row(copy, c, root); });
}

void ChooseBootsHint::operator()(engine::World& w) {
    // Comes before the early return, so the focus messages are followed even while there is no
    // View.
    const bool focused = focus_.update(w);
    if (!w.has_resource<View>()) return;
    const bool gate = rows::hud_gate_open(w, focused);
    const auto move = rows::own_move(w);
    const bool hints = key_hints(w);
    choose_hint(w.resource_mut<View>(), move, gate, w.get_resource<Pulse>(), hints);
}

void tick_boots_timers(engine::World& w) {
    if (!w.has_resource<View>() || !w.has_resource<engine::Time>()) return;
    const float dt = static_cast<float>(w.resource<engine::Time>().delta_secs());
    const bool shown = !entities_with<BootsRow>(w).empty();
    auto& v = w.resource_mut<View>();
    // The intro time runs only while its hint is chosen and a row exists, so time with the row
    // gone does not use it up.
    if (v.hint == 1 && shown) v.intro_secs = std::max(v.intro_secs - dt, 0.0f);
    v.landing_secs = std::max(v.landing_secs - dt, 0.0f);
}

void update_boots_hint_text(engine::World& w) {
    const auto* v = w.get_resource<View>();
    if (!v) return;
    const std::string_view text = hint_text(v->hint);
    // With the hints switched off the row can still stand, showing pips without text.
    const bool visible = v->show_hints && v->hint != 0;
    for (engine::Entity e : entities_with<Hint>(w)) {
        set_text(w, e, text);
        set_visibility(w, e, visible ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden);
    }
}

void paint_boots_pips(engine::World& w) {
    const auto* v = w.get_resource<View>();
    const auto move = rows::own_move(w);
    if (!v || !move) return;
    const Pulse* pulse = w.get_resource<Pulse>();
    const float g = pips_filled(*move, pulse);
    const bool landing_glow = active(pulse, 5);
    const Color pip = v->hint == 3 || v->hint == 7 ? white(1.0f) : AMBER;
    // Hints 5 and 6 mean a charge kept with the key released; its fill is dimmed to set it apart
    // from one being built up.
    const float fill_alpha = v->hint == 5 || v->hint == 6 ? 0.35f : 1.0f;
    for (engine::Entity e : entities_with<Pip>(w)) {
        const auto i = static_cast<float>(w.get<Pip>(e)->index);
        // The border lights as soon as a pip holds anything: 2.5 lights pips 0, 1 and 2, whose
        // fills below become 100, 100 and 50 percent wide.
        set_border_color(w, e, g > i ? pip : white(landing_glow ? 0.8f : 0.25f));
    }
    for (engine::Entity e : entities_with<ChargeFill>(w)) {
        const auto i = static_cast<float>(w.get<ChargeFill>(e)->index);
        set_width_percent(w, e, std::clamp(g - i, 0.0f, 1.0f) * 100.0f);
        set_background(w, e, pip.with_alpha(fill_alpha));
    }
}

void animate_boots_pips(engine::World& w) {
    const auto* v = w.get_resource<View>();
    const auto move = rows::own_move(w);
    const bool has_screen = w.has_resource<engine::State<shell::Screen>>();
    if (!v || !has_screen || !screen_playing(w) || v->hint == 0) {
        // Puts the pips back to rest; otherwise a squash or offset from the last animated frame
        // would stay on them.
        for (engine::Entity e : entities_with<Pip>(w)) set_transform(w, e, {});
        return;
    }
    if (!move) return;
    const Pulse* pulse = w.get_resource<Pulse>();
    const float charge = static_cast<float>(std::min(move->spring_charge, FULL_CHARGE)) / FULL_CHARGE;
    // Holding the key flattens the pips as the charge grows, down to 1 - 0.14 = 0.86 of their
    // height at full charge.
    const float base = move->spring_held ? 1.0f - 0.14f * charge : 1.0f;
    const double secs = w.has_resource<engine::Time>() ? w.resource<engine::Time>().elapsed_secs() : 0.0;
    const float wobble = v->hint == 3 ? static_cast<float>(std::sin(secs * 4.0)) * 0.05f : 0.0f;
    for (engine::Entity e : entities_with<Pip>(w)) {
        ui_toolkit::UiTransform t;
        t.scale = {1.0f + wobble, base + wobble};
        if (pulse && pulse->remaining > 0.0f) {
            // p falls to 0 as the cue runs out, so the scale changes below fade back to 1.
            const float p = std::clamp(pulse->remaining / PULSE_SECS, 0.0f, 1.0f);
            const std::uint64_t index = w.get<Pip>(e)->index;
            switch (pulse->kind) {
                case 1:
                    // Steps count from 1 and pip indices from 0, so step 3 swells the pip with
                    // index 2.
                    if (index + 1 == pulse->step) t.scale = glm::vec2(1.0f + 0.12f * p);
                    break;
                case 2: t.scale = glm::vec2(1.0f + 0.12f * p); break;
                case 4:
                    // This offset grows while the cue fades, from 0 at p = 1 to -7 at p = 0.
                    t.translation.y = -7.0f * (1.0f - p);
                    t.scale.y = 1.0f + 0.2f * p;
                    break;
                case 5: {
                    // Strength sets the depth of the landing squash: at p = 1 and strength 0.5 the
                    // shift is 1 and the height 1 - 0.11 = 0.89.
                    const float q = std::clamp(pulse->strength, 0.0f, 1.0f);
                    t.translation.y = 2.0f * p * q;
                    t.scale.y = 1.0f - 0.22f * p * q;
                    break;
                }
                default: break;
            }
        }
        set_transform(w, e, t);
    }
}

void SpringBootsPlugin::build(engine::App& app) const {
    using engine::system;
    app.insert_resource(View{});
    app.add_systems(engine::Update, engine::chain(system("client::hud::build_boots_row", BuildBootsRow{}),
                                                  system("client::hud::choose_boots_hint", ChooseBootsHint{}),
                                                  system("client::hud::tick_boots_timers", tick_boots_timers),
                                                  system("client::hud::update_boots_hint_text", update_boots_hint_text),
                                                  system("client::hud::paint_boots_pips", paint_boots_pips),
                                                  system("client::hud::animate_boots_pips", animate_boots_pips))
                                        .in_set(ui::UI_SET));
}

}  // namespace client::hud::spring_boots
