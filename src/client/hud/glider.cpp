/*
 * Shows the glider row while it is wanted and keeps its label in step with the player's own
 * movement state. One system decides whether the row stands and spawns it with an icon and an
 * empty label; the next writes the text. Both read the movement state and the hint setting anew,
 * so all that passes between them is the tagged label entity.
 */
#include "client/hud/glider.hpp"

#include "client/hud/hud_plugin.hpp"
#include "client/hud/tree.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::glider {

namespace {

constexpr ui_toolkit::Color AMBER = ui_toolkit::Color::srgb_u8(255, 194, 122);

// Without a KeyHints resource the hints count as shown.
bool hints_on(const engine::World& w) {
    const auto* k = w.get_resource<KeyHints>();
    return !k || k->shown;
}

// Offsets and sizes are pixels inside the 24 by 12 icon box that spawn_row makes. The bars fill it
// exactly: the right tip ends at 20 + 4 = 24, the keel at 6 + 6 = 12.
struct Bar {
    std::string_view id;
    float left, top, width, height;
};
// Wing tips high, a sagging centre and a keel: a glider seen from the front.
constexpr Bar ICON[] = {{"hud.glider.icon.left_tip", 0, 0, 4, 2},  {"hud.glider.icon.left", 4, 2, 4, 2},
                        {"hud.glider.icon.center", 8, 4, 8, 2},    {"hud.glider.icon.right", 16, 2, 4, 2},
                        {"hud.glider.icon.right_tip", 20, 0, 4, 2}, {"hud.glider.icon.keel", 11, 6, 2, 6}};

void spawn_row(const ui::UiFonts& fonts, engine::Commands& c, engine::Entity root) {
    const engine::Entity row = rows::spawn_row_root(c, root, false);
    c.entity(row).insert(GliderRow{});
    ui_toolkit::Node pn;
    pn.padding = ui_toolkit::UiRect::axes(ui_toolkit::Val::px(12), ui_toolkit::Val::px(6));
    pn.column_gap = ui_toolkit::Val::px(9);
    pn.align_items = ui_toolkit::AlignItems::Center;
    const engine::Entity panel = ui::spawn_node({c, row}, pn);
    c.entity(panel).insert(ui_toolkit::BackgroundColor{PILL_FILL});
    c.entity(panel).insert(ui_toolkit::BorderRadius::all(5));
    ui_toolkit::Node in;
    in.width = ui_toolkit::Val::px(24);
    in.height = ui_toolkit::Val::px(12);
    const engine::Entity icon = ui::spawn_node({c, panel}, in);
    for (const Bar& b : ICON) rows::icon_bar(c, icon, b.left, b.top, b.width, b.height, AMBER, b.id);
    const engine::Entity label = ui::spawn_text({c, panel}, std::string(), ui::kit_font(fonts, ui::UiFamily::Sans, 500, 13.0f),
                                                ui_toolkit::Color::srgba(1.0f, 1.0f, 1.0f, 1.0f));
    c.entity(label).insert(GliderLabel{});
}

}  // namespace

std::string_view glider_text(std::optional<bool> glider_open, bool hints) {
    if (!glider_open || !*glider_open) return "Q open glider";
    return hints ? "Gliding \u00b7 W dive \u00b7 S brake \u00b7 Q fold" : "Gliding";
}

// Gliding shows the row even with hints off. With the glider folded the row is only a hint, so it
// also needs both spring values at 0: a spring_charge of 30 hides it.
bool glider_row_wanted(bool gate_open, const std::optional<voxel_core::movement::MoveState>& move, bool hints) {
    if (!gate_open || !move || !rows::airborne(*move)) return false;
    return move->glider_open || (hints && move->spring_charge == 0 && move->spring_delay == 0);
}

void BuildGliderRow::operator()(engine::World& w) {
    // Runs before the early return, so the focus watch is updated even while there are no fonts.
    const bool focused = focus_.update(w);
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) return;
    const bool wanted = glider_row_wanted(rows::hud_gate_open(w, focused), rows::own_move(w), hints_on(w));
    // The spawn callback reads this copy, not a pointer into the world that keep_rows is given to
    // change.
    const ui::UiFonts copy = *fonts;
    rows::keep_rows<GliderRow>(w, wanted, [&](engine::Commands& c, engine::Entity root) { spawn_row(copy, c, root); });
}

void update_glider_label(engine::World& w) {
    const auto move = rows::own_move(w);
    const std::string_view text = glider_text(move ? std::optional(move->glider_open) : std::nullopt, hints_on(w));
    for (engine::Entity e : entities_with<GliderLabel>(w)) set_text(w, e, text);
}

void GliderHudPlugin::build(engine::App& app) const {
    app.add_systems(engine::Update, engine::chain(engine::system("client::hud::build_glider_row", BuildGliderRow{}),
                                                  engine::system("client::hud::update_glider_label", update_glider_label))
                                        .in_set(ui::UI_SET));
}

}  // namespace client::hud::glider
