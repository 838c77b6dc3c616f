/*
 * Builds composite widgets (dialogs, key hints, sliders, the HUD root) as node subtrees queued on
 * deferred commands. Each builder spawns its outer node first, hangs components on it, then passes
 * that entity on as the parent of the next level, so the order of spawns follows the tree.
 * message_dialog wraps dialog in a top-level overlay and records the result in a resource, and
 * pill reuses keycap. Builders that return an entity hand back the outermost node they made.
 */
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

using engine::Entity;
using ui_toolkit::AlignItems;
using ui_toolkit::BackgroundColor;
using ui_toolkit::BorderColor;
using ui_toolkit::BorderRadius;
using ui_toolkit::Color;
using ui_toolkit::FlexDirection;
using ui_toolkit::JustifyContent;
using ui_toolkit::Node;
using ui_toolkit::PositionType;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

// The fill of pill variant 2, more see-through than swatch::D: opacity 0.62 against 0.78.
constexpr Color D62 = Color::srgb_u8(12, 16, 24, 0.62f);


// Leaves the width unset, so the left and right insets fix it: with 9 px on both sides of a 200 px
// parent the band is 182 px wide.
Node absolute_band(ui_toolkit::Val left, float right, float top, float height) {
    Node n;
    n.position_type = PositionType::Absolute;
    n.left = left;
    n.right = Val::px(right);
    n.top = Val::px(top);
    n.height = Val::px(height);
    return n;
}

Node full_screen() {
    Node n;
    n.position_type = PositionType::Absolute;
    // At the parent's corner: left to its static place, a padded parent (the pause menu's root)
    // would push it in by the padding and past the far edges.
    n.left = Val::px(0);
    n.top = Val::px(0);
    n.width = Val::percent(100);
    n.height = Val::percent(100);
    return n;
}

}  // namespace

// Returns the backdrop, the root of the whole subtree, while id goes on the card inside it. The
// card holds the caption, the scrolling body and the button row in that order; an empty button
// span still leaves an empty row.
Entity dialog(Parent p, const UiFonts& fonts, std::string_view id, std::string_view title, std::string_view body,
              std::span<const DialogButton> buttons) {
    Node b = full_screen();
    b.justify_content = JustifyContent::Center;
    b.align_items = AlignItems::Center;
    const Entity backdrop = spawn_node(p, b);
    p.commands.entity(backdrop).insert(BackgroundColor{swatch::ink(0.55f)});
    p.commands.entity(backdrop).insert(DialogRoot{});
    // Tab and Enter stay in the dialog: the screen behind it waits for its answer.
    p.commands.entity(backdrop).insert(ui_toolkit::ModalTabGroup{});
    // The backdrop covers its siblings on purpose, which the layout audit would otherwise count as
    // an overlap.
    p.commands.entity(backdrop).insert(LayoutOverlay{});
    Node c;
    c.width = Val::px(520);
    c.min_height = Val::px(240);
    // No taller than the window, so the buttons stay on it whatever the body holds.
    c.max_height = Val::percent(100);
    c.padding = UiRect::all(Val::px(24));
    c.border = UiRect::all(Val::px(1));
    c.flex_direction = FlexDirection::Column;
    c.row_gap = Val::px(12);
    const Entity card = spawn_node({p.commands, backdrop}, c);
    auto ec = p.commands.entity(card);
    ec.insert(BorderRadius::all(16));
    ec.insert(BackgroundColor{swatch::D});
    ec.insert(BorderColor::all(swatch::W20));
    ec.insert(UiId{std::string(id)});
    CaptionSpan cap = caps_text(fonts, title, 28, 700);
    spawn_text({p.commands, card}, std::move(cap.text), cap.font, swatch::W, cap.spacing.px);
    // A long body (a failed start's log tail) gives up its height first and scrolls under the
    // wheel; a word wider than the card (a path) is cut between its characters.
    Node bn;
    bn.flex_direction = FlexDirection::Column;
    // A zero minimum lets the box become shorter than its text; Clip then hides the part that does
    // not fit.
    bn.min_height = Val::px(0);
    bn.flex_shrink = 1.0f;
    bn.overflow = ui_toolkit::Overflow::Clip;
    const Entity body_box = spawn_node({p.commands, card}, bn);
    p.commands.entity(body_box).insert(ui_toolkit::ScrollPosition{});
    const Entity text = spawn_text({p.commands, body_box}, std::string(body), kit_font(fonts, UiFamily::Sans, 400, 16.0f),
                                   Color::srgba(1, 1, 1, 0.8f));
    p.commands.entity(text).insert(ui_toolkit::BreakLongWords{});
    Node r;
    r.column_gap = Val::px(12);
    // The automatic margin takes up the column's free height, so the buttons sit at the bottom of
    // the card when a short body does not fill the 240 px minimum.
    r.margin.top = Val::automatic();
    r.justify_content = JustifyContent::End;
    // The row keeps its height when the card reaches its maximum, which leaves the shrinking to
    // the body box.
    r.flex_shrink = 0.0f;
    const Entity row = spawn_node({p.commands, card}, r);
    // The dialog holds Tab and Enter while it is shown, so its buttons take the focus and its ring:
    // otherwise Tab inside it reaches nothing and the keyboard cannot answer it.
    for (const DialogButton& db : buttons) {
        const Entity e = button({p.commands, row}, fonts, db.id, db.look, db.caption, 160);
        p.commands.entity(e).insert(ui_toolkit::TabIndex{0});
        p.commands.entity(e).insert(MenuButton{});
    }
    return backdrop;
}

// Puts the dialog under a top-level overlay of its own. Nothing is returned: the overlay, the
// backdrop and the caller's tag are reached through the LostDialog resource.
void message_dialog(engine::Commands& commands, const UiFonts& fonts, std::string_view id, std::string_view title,
                    std::string_view body, std::uint8_t tag) {
    const Entity overlay = spawn_node({commands, Entity::none()}, full_screen());
    commands.entity(overlay).insert(ui_toolkit::GlobalZIndex{200});
    const DialogButton back{"lost.back", Look::Primary, "Back to menu"};
    // The span points at the local button, which is enough because dialog reads the buttons before
    // it returns.
    const Entity backdrop = dialog({commands, overlay}, fonts, id, title, body, std::span(&back, 1));
    commands.insert_resource(LostDialog{overlay, backdrop, tag});
}

Entity pill(Parent p, const UiFonts& fonts, std::string_view id, std::uint8_t variant, std::optional<KeyHint> key,
            std::string_view label) {
    Node n;
    n.height = Val::px(40);
    n.padding.left = n.padding.right = Val::px(14);
    n.border = UiRect::all(Val::px(1));
    n.column_gap = Val::px(10);
    n.align_items = AlignItems::Center;
    const Entity e = spawn_node(p, n);
    const float radius[4] = {16, 20, 20, 22};
    auto ec = p.commands.entity(e);
    ec.insert(BorderColor::all(swatch::W20));
    ec.insert(BackgroundColor{variant == 2 ? D62 : swatch::D});
    // The variant picks the corner radius, and values past the table share its last entry: 1 gives
    // 20, while 3 and 7 both give 22. Without the clamp a larger variant would read outside the
    // array.
    ec.insert(BorderRadius::all(radius[variant < 4 ? variant : 3]));
    ec.insert(UiId{std::string(id)});
    if (key) keycap({p.commands, e}, fonts, key->id, key->label);
    spawn_text({p.commands, e}, std::string(label), kit_font(fonts, UiFamily::Sans, 500, 15.0f), swatch::W);
    return e;
}

Entity keycap(Parent p, const UiFonts& fonts, std::string_view id, std::string_view label) {
    Node n;
    n.height = Val::px(24);
    // The minimum width equals the height, so a one-letter key is at least square; a longer label
    // widens the cap.
    n.min_width = Val::px(24);
    n.padding.left = n.padding.right = Val::px(7);
    n.justify_content = JustifyContent::Center;
    n.align_items = AlignItems::Center;
    const Entity e = spawn_node(p, n);
    auto ec = p.commands.entity(e);
    ec.insert(BorderRadius::all(5));
    ec.insert(BackgroundColor{Color::srgba(1, 1, 1, 0.9f)});
    ec.insert(UiId{std::string(id)});
    ec.insert(Keycap{});
    spawn_text({p.commands, e}, std::string(label), kit_font(fonts, UiFamily::Mono, 500, 13.0f), swatch::K);
    return e;
}

// The root owns the value and the hover and press state; track, fill, rail and thumb only draw it.
// Fill and thumb are both placed from pct, so code that changes the value has to move the two
// together.
Entity slider(Parent p, std::string_view id, SliderSpec range, float value, float width) {
    const float pct = slider_percent(value, range.min, range.max);
    Node r;
    r.width = Val::px(width);
    r.height = Val::px(24);
    const Entity root = spawn_node(p, r);
    auto ec = p.commands.entity(root);
    ec.insert(ui_toolkit::Slider{value, range.min, range.max, range.step});
    ec.insert(UiId{std::string(id)});
    ec.insert(ui_toolkit::Hovered{false});
    ec.insert(ui_toolkit::Interaction::None);
    // The track is inset by 9 px, half a thumb, at both ends, which puts the end of the fill under
    // the thumb's centre. For width 200 at 50 percent the track is 182 px, so the fill ends at 9 +
    // 91 = 100, and the thumb starts at 91 with its centre at 100.
    const Entity track = spawn_node({p.commands, root}, absolute_band(Val::px(9), 9, 10, 4));
    p.commands.entity(track).insert(BorderRadius::all(2));
    p.commands.entity(track).insert(BackgroundColor{Color::srgba(1, 1, 1, 0.08f)});
    // The drawn parts ignore the pointer so that it reaches the root, which carries Hovered and
    // Interaction.
    p.commands.entity(track).insert(ui_toolkit::Pickable::ignore());
    Node f;
    f.width = Val::percent(pct);
    f.height = Val::percent(100);
    const Entity fill = spawn_node({p.commands, track}, f);
    p.commands.entity(fill).insert(BorderRadius::all(2));
    p.commands.entity(fill).insert(BackgroundColor{swatch::W});
    p.commands.entity(fill).insert(SliderFill{});
    p.commands.entity(fill).insert(ui_toolkit::Pickable::ignore());
    // The rail stops one thumb width, 18 px, before the root's right edge, so at 100 percent the
    // thumb ends flush with the root instead of passing it.
    const Entity rail = spawn_node({p.commands, root}, absolute_band(Val::px(0), 18, 3, 18));
    p.commands.entity(rail).insert(ui_toolkit::Pickable::ignore());
    Node th;
    th.position_type = PositionType::Absolute;
    th.left = Val::percent(pct);
    th.width = Val::px(18);
    th.height = Val::px(18);
    const Entity thumb = spawn_node({p.commands, rail}, th);
    auto tc = p.commands.entity(thumb);
    tc.insert(BorderRadius::all(9));
    tc.insert(BackgroundColor{swatch::W});
    tc.insert(ui_toolkit::SliderThumb{});
    tc.insert(LayoutOverlay{});
    tc.insert(ui_toolkit::Pickable::ignore());
    return root;
}

Entity spawn_hud_root(engine::Commands& commands, std::optional<Entity> camera) {
    Node n;
    n.position_type = PositionType::Absolute;
    n.width = Val::percent(100);
    n.height = Val::percent(100);
    const Entity e = spawn_node({commands, Entity::none()}, n);
    auto ec = commands.entity(e);
    ec.insert(HudRoot{});
    ec.insert(Unbuilt{});
    // The root spans the whole view, so it has to let the pointer through to what lies beneath.
    ec.insert(ui_toolkit::Pickable::ignore());
    if (camera) ec.insert(ui_toolkit::UiTargetCamera{*camera});
    return e;
}

}  // namespace client::ui
