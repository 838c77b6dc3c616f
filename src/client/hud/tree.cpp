/*
 * Builds the node tree of the HUD under one root by queuing commands, one helper for each piece.
 * Small helpers shape nodes and give them fills, borders and ids, and the piece builders combine
 * them. Much of the text is spawned empty or with a placeholder, and many nodes carry a marker
 * component or an index by which they can be found and filled later. Pieces that should not show
 * at first start hidden, or with no display where they should take no room either.
 */
#include "client/hud/tree.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "client/hud/markers.hpp"
#include "client/hud/slowdown.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/text_utils.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::hud {

using engine::Entity;
using ui::Parent;
using ui::UiFamily;
using ui_toolkit::AlignItems;
using ui_toolkit::BackgroundColor;
using ui_toolkit::BorderColor;
using ui_toolkit::BorderRadius;
using ui_toolkit::Color;
using ui_toolkit::Display;
using ui_toolkit::FlexDirection;
using ui_toolkit::JustifyContent;
using ui_toolkit::Node;
using ui_toolkit::PositionType;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

Color white(float a) { return Color::srgba(1.0f, 1.0f, 1.0f, a); }

// Takes the node out of its parent's flow, so the pieces under the root do not push each other
// about. The caller still has to give it a place.
Node abs_node() {
    Node n;
    n.position_type = PositionType::Absolute;
    return n;
}

// A column of centred items standing centred across the screen, as the compass and the hotbar
// do; the caller sets its top or bottom.
Node centred_column(float width, float row_gap) {
    Node n = abs_node();
    n.left = Val::percent(50);
    n.width = Val::px(width);
    // Left at 50% puts the left edge on the middle of the parent, and half the width is then
    // pulled back: a column of 520 gets a margin of -260. The width must be known for this to
    // work.
    n.margin.left = Val::px(-width / 2);
    n.flex_direction = FlexDirection::Column;
    n.align_items = AlignItems::Center;
    n.row_gap = Val::px(row_gap);
    return n;
}

// A bordered row of centred items, as the pills and the legend are.
Node framed_row(float height, float padding, float gap) {
    // The padding is on the left and right; the fixed height and the centring place the items
    // vertically. The node stays in the flow unless the caller makes it absolute, as the pills at
    // the screen's edges do and the slowdown pill does not.
    Node n;
    n.height = Val::px(height);
    n.padding = UiRect::axes(Val::px(padding), Val::px(0));
    n.border = UiRect::all(Val::px(1));
    n.align_items = AlignItems::Center;
    n.column_gap = Val::px(gap);
    return n;
}

// Keeps the node from catching the pointer. It is set node by node: the crosshair marks both its
// holder and its dot.
void no_pick(engine::Commands& c, Entity e) { c.entity(e).insert(ui_toolkit::Pickable::ignore()); }
// A hidden node keeps its place in the layout, unlike one with Display::None, which the chat rows
// use to take no room.
void hide(engine::Commands& c, Entity e) { c.entity(e).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden}); }
void id(engine::Commands& c, Entity e, std::string_view text) { c.entity(e).insert(ui::UiId{std::string(text)}); }
// Sets the colour of the border but not its width: a node without a border in its layout gets no
// visible line. A radius of half the height gives round ends, as 20 does for a pill 40 high.
void framed(engine::Commands& c, Entity e, Color fill, float radius) {
    c.entity(e).insert(BackgroundColor{fill});
    c.entity(e).insert(BorderColor::all(HAIRLINE));
    c.entity(e).insert(BorderRadius::all(radius));
}

// White text with a choice of alpha. The 0.0f is the letter spacing, which the slowdown caption
// sets for itself by calling spawn_text directly. Callers that need another layout insert a Node
// afterwards, which replaces the one the text came with.
Entity text(Parent p, const ui::UiFonts& f, UiFamily family, std::uint16_t weight, float size, std::string s,
            float alpha = 1.0f, std::optional<float> lh = std::nullopt) {
    return ui::spawn_text(p, std::move(s), ui::kit_font(f, family, weight, size), white(alpha), 0.0f, lh);
}

void crosshair_holder(engine::Commands& c, Entity root) {
    Node h = abs_node();
    // The holder fills the whole root so that its centring puts the dot in the middle at any
    // window size. That is also why it must not catch the pointer.
    h.width = Val::percent(100);
    h.height = Val::percent(100);
    h.justify_content = JustifyContent::Center;
    h.align_items = AlignItems::Center;
    const Entity holder = ui::spawn_node({c, root}, h);
    c.entity(holder).insert(crosshair::Crosshair{});
    no_pick(c, holder);
    Node d;
    d.width = Val::px(10);
    d.height = Val::px(10);
    d.border = UiRect::all(Val::px(1));
    const Entity dot = ui::spawn_node({c, holder}, d);
    c.entity(dot).insert(BackgroundColor{Color::white()});
    c.entity(dot).insert(BorderColor::all(Color::srgba(0.0f, 0.0f, 0.0f, 0.45f)));
    // Far more than half the side, which asks for the fullest rounding and makes the square a disc
    // whatever its size.
    c.entity(dot).insert(BorderRadius::all(std::numeric_limits<float>::max()));
    id(c, dot, "hud.crosshair");
    no_pick(c, dot);
}

void compass_strip(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node n = centred_column(520, 2);
    n.top = Val::px(20);
    const Entity col = ui::spawn_node({c, root}, n);
    c.entity(col).insert(compass::Compass{});
    id(c, col, "hud.compass");
    Node m;
    m.width = Val::px(2);
    m.height = Val::px(6);
    const Entity marker = ui::spawn_node({c, col}, m);
    c.entity(marker).insert(BackgroundColor{Color::white()});
    c.entity(marker).insert(ui::LayoutOverlay{});
    id(c, marker, "hud.compass.marker");
    Node s;
    s.width = Val::percent(100);
    s.height = Val::px(28);
    // The tape inside is wider than the strip: from -40 to 560 against 0 to 520, so 40 pixels
    // stick out on each side. Clipping lets a tick or label slide in and out at the edges instead
    // of popping up.
    s.overflow = ui_toolkit::Overflow::Clip;
    const Entity strip = ui::spawn_node({c, col}, s);
    const Color black0 = Color::srgba(0.0f, 0.0f, 0.0f, 0.0f);
    // Clear at both ends and darkest, at 28% black, in the middle, so the strip has no hard edge
    // against the world.
    c.entity(strip).insert(ui_toolkit::BackgroundGradient{
        {{90.0f, {{black0, 0.0f}, {Color::srgba(0.0f, 0.0f, 0.0f, 0.28f), 0.5f}, {black0, 1.0f}}}}});
    Node t = abs_node();
    t.left = Val::px(-40);
    t.top = Val::px(0);
    t.width = Val::px(600);
    t.height = Val::percent(100);
    const Entity tape = ui::spawn_node({c, strip}, t);
    no_pick(c, tape);
    for (std::uint32_t k = 0; k < 7; ++k) {
        Node tk = abs_node();
        tk.top = Val::px(11);
        tk.width = Val::px(1);
        tk.height = Val::px(6);
        const Entity tick = ui::spawn_node({c, tape}, tk);
        // The ticks start clear and without a horizontal place, so nothing shows until both are
        // set. The index k is what tells the seven apart.
        c.entity(tick).insert(BackgroundColor{Color::transparent()});
        c.entity(tick).insert(ui_toolkit::UiTransform{});
        c.entity(tick).insert(compass::Tick{k});
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The four labels are two major and two minor ones. With i % 2 as the number within each
        // kind they become (major, 0), (major, 1), (minor, 0) and (minor, 1).
        const bool major = i < 2;
        const Entity label =
            text({c, tape}, f, UiFamily::Sans, major ? 700 : 600, major ? 16.0f : 13.0f, std::string());
        Node ln = abs_node();
        ln.width = Val::px(40);
        // The smaller text starts lower so that both sizes share a middle: taking the height as
        // the font size, 4 + 8 = 12 against 6 + 6.5 = 12.5.
        ln.top = Val::px(major ? 4.0f : 6.0f);
        c.entity(label).insert(ln);
        c.entity(label).insert(compass::Label{major, i % 2});
        c.entity(label).insert(ui::OverWorld{});
    }
    const Entity heading = text({c, col}, f, UiFamily::Mono, 400, 13.0f, std::string(), 0.9f);
    c.entity(heading).insert(compass::Readout{});
    c.entity(heading).insert(ui::OverWorld{});
    id(c, heading, "hud.compass.heading");
}

// Has no margin of its own: the row's gap falls on both sides of it, so in the status pill two
// texts stand 16 + 1 + 16 = 33 pixels apart.
void separator(engine::Commands& c, Entity parent) {
    Node s;
    s.width = Val::px(1);
    s.height = Val::px(18);
    const Entity e = ui::spawn_node({c, parent}, s);
    c.entity(e).insert(BackgroundColor{white(0.3f)});
}

void status_pill(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node n = framed_row(40, 18, 16);
    n.position_type = PositionType::Absolute;
    // Held by its right edge with no width set, so a longer time or online text makes the pill
    // grow to the left.
    n.right = Val::px(pill::RIGHT);
    n.top = Val::px(pill::TOP);
    const Entity p = ui::spawn_node({c, root}, n);
    framed(c, p, PANEL_FILL, 20.0f);
    c.entity(p).insert(pill::StatusPill{});
    id(c, p, "hud.pill");
    // The dashes stand in until a time is written, so the pill does not open with an empty gap.
    c.entity(text({c, p}, f, UiFamily::Sans, 600, 15.0f, "--:--")).insert(pill::PillTime{});
    separator(c, p);
    c.entity(text({c, p}, f, UiFamily::Sans, 600, 15.0f, std::string())).insert(pill::PillOnline{});
    separator(c, p);
    // Carries no marker, unlike the two texts before it: this word is fixed.
    text({c, p}, f, UiFamily::Sans, 600, 15.0f, "Creative", 0.8f);
}

// The length of this list sets the number of hotbar tiles, and each place in it is the tile's
// index.
constexpr std::array<std::string_view, 9> TILE_IDS = {"hud.tile.0", "hud.tile.1", "hud.tile.2", "hud.tile.3", "hud.tile.4",
                                                      "hud.tile.5", "hud.tile.6", "hud.tile.7", "hud.tile.8"};

void hotbar_panel(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    // Nine tiles of 52 and eight gaps of 8 make 532, which fits in 562 along with the row's
    // padding and border. A tenth tile would need 592, so the width has to grow with the list of
    // ids.
    Node n = centred_column(562, 12);
    n.bottom = Val::px(36);
    const Entity panel = ui::spawn_node({c, root}, n);
    c.entity(panel).insert(hotbar::HotbarPanel{});
    // Lifts the panel over sibling pieces that keep the default order.
    c.entity(panel).insert(ui_toolkit::ZIndex{1});
    no_pick(c, panel);
    const Entity name = text({c, panel}, f, UiFamily::Sans, 600, 16.0f, std::string());
    Node nn;
    nn.padding = UiRect::axes(Val::px(12), Val::px(4));
    c.entity(name).insert(nn);
    c.entity(name).insert(BackgroundColor{PILL_FILL});
    c.entity(name).insert(BorderRadius::all(12));
    c.entity(name).insert(hotbar::TileName{});
    id(c, name, "hud.hotbar.name");
    Node r;
    r.padding = UiRect::all(Val::px(8));
    r.border = UiRect::all(Val::px(1));
    r.align_items = AlignItems::Center;
    r.column_gap = Val::px(8);
    const Entity row = ui::spawn_node({c, panel}, r);
    framed(c, row, PANEL_FILL, 18.0f);
    id(c, row, "hud.hotbar");
    for (std::uint32_t i = 0; i < TILE_IDS.size(); ++i) {
        Node t;
        t.width = Val::px(52);
        t.height = Val::px(52);
        t.padding = UiRect::all(Val::px(3.68f));
        t.border = UiRect::all(Val::px(1));
        const Entity tile = ui::spawn_node({c, row}, t);
        c.entity(tile).insert(BackgroundColor{Color::srgba(0.0f, 0.0f, 0.0f, 0.38f)});
        c.entity(tile).insert(BorderColor::all(white(0.25f)));
        c.entity(tile).insert(BorderRadius::all(12));
        c.entity(tile).insert(hotbar::Tile{i});
        id(c, tile, TILE_IDS[i]);
        // The label counts from one while the index counts from zero: tile 0 shows 1 and tile 8
        // shows 9.
        const Entity key = text({c, tile}, f, UiFamily::Mono, 400, 13.0f, std::to_string(i + 1), 0.75f);
        // Absolute, so the number sits in the corner without taking room from what else the tile
        // holds.
        Node k = abs_node();
        k.left = Val::px(5);
        k.top = Val::px(5);
        c.entity(key).insert(k);
        c.entity(key).insert(hotbar::TileKey{});
    }
}

void chat_panel(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node n = abs_node();
    n.left = Val::px(48);
    n.bottom = Val::px(140);
    n.width = Val::px(380);
    n.padding = UiRect::axes(Val::px(18), Val::px(14));
    n.border = UiRect::all(Val::px(1));
    n.flex_direction = FlexDirection::Column;
    n.row_gap = Val::px(8);
    // The card starts out of the layout altogether, and so do its lines and the input row, each
    // with a switch of its own.
    n.display = Display::None;
    // Held under the window's top by the chat system: the lines sit at the bottom, so what does
    // not fit is the oldest rows, cut at the card's top edge.
    n.justify_content = ui_toolkit::JustifyContent::End;
    n.overflow = ui_toolkit::Overflow::Clip;
    const Entity card = ui::spawn_node({c, root}, n);
    framed(c, card, PANEL_FILL, 16.0f);
    c.entity(card).insert(chat::ChatPanel{});
    c.entity(card).insert(chat::CardAlpha{0.78f, 0.2f});
    id(c, card, "hud.chat");
    // A fixed set of eight rows, told apart by index; messages are written into them rather than
    // spawned as new nodes.
    for (std::uint32_t i = 0; i < 8; ++i) {
        // A line is a row of the sender's name and the message: each its own
        // text, so neither can reorder the other.
        Node l;
        l.display = Display::None;
        // No gap between the name and the message, so any space between them has to be part of the
        // texts.
        l.column_gap = Val::px(0);
        // Squeezed, a line's rows would overlap the next line's.
        l.flex_shrink = 0.0f;
        const Entity line = ui::spawn_node({c, card}, l);
        c.entity(line).insert(chat::ChatLineText{i});
        no_pick(c, line);
        // The name and the message use the same size and line height, so the first line of a
        // wrapped message stays level with the name.
        c.entity(text({c, line}, f, UiFamily::Sans, 700, 15.0f, std::string(), 1.0f, 1.3f)).insert(chat::ChatSender{});
        const Entity msg = text({c, line}, f, UiFamily::Sans, 400, 15.0f, std::string(), 0.88f, 1.3f);
        c.entity(msg).insert(chat::ChatMessage{});
        // A typed line may be one word of 256 bytes; it stays in the card, cut where it must.
        c.entity(msg).insert(ui_toolkit::BreakLongWords{});
        // A long message wraps beside the name: without a zero floor a text never shrinks
        // below its unbroken width and runs past the card.
        Node mn;
        mn.flex_shrink = 1.0f;
        mn.min_width = Val::px(0);
        c.entity(msg).insert(mn);
    }
    Node r;
    r.display = Display::None;
    const Entity input_row = ui::spawn_node({c, card}, r);
    c.entity(input_row).insert(chat::ChatInputRow{});
    // The field fills the inside of the card: 380 less twice 18 of padding and twice 1 of border
    // is 342. Change it together with the card's width or padding.
    const Entity field = ui::text_field({c, input_row}, f, "hud.chat.input", "", 342.0f, CHAT_INPUT_CAP);
    // Queued to run on the world later, because the field and its children are still just commands
    // here and cannot be looked up. The font is made now and captured by value, so the closure
    // does not hold on to the fonts reference.
    c.add([field, font = ui::kit_font(f, UiFamily::Sans, 400, 15.0f)](engine::World& w) {
        if (!w.is_alive(field)) return;
        const auto kids = w.children(field);
        // The children are copied first, as inserting components in the loop may disturb the list
        // that the world handed out.
        for (const engine::Entity input : std::vector<engine::Entity>(kids.begin(), kids.end())) {
            auto* ed = w.get_mut<ui_toolkit::EditableText>(input);
            // Children that are not the editable text, such as a placeholder would be, are passed
            // over.
            if (!ed) continue;
            ed->filter = chat_char_allowed;
            w.insert(input, chat::ChatInputText{false});
            // Enter sends the line: what is typed after it in the same frame is not part of it.
            w.insert(input, ui_toolkit::EnterEndsLine{});
            w.insert(input, font);
        }
    });
}

// Views of string literals, so the table owns no text and the label is copied when its node is
// spawned.
struct HintRow {
    std::string_view id, key, label;
};
// The hints stand in the pill from left to right in this order.
constexpr std::array<HintRow, 4> HINTS = {{{"hud.key.alt", "Alt", "Inspect"},
                                           {"hud.key.v", "V", "Support"},
                                           {"hud.key.tab", "Tab", "Players"},
                                           {"hud.key.e", "E", "Blocks"}}};

void key_hints(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node n = framed_row(44, 16, 18);
    n.position_type = PositionType::Absolute;
    // Held by the right edge, so the pill widens to the left when a hint is added or a label gets
    // longer.
    n.right = Val::px(hints::RIGHT);
    n.bottom = Val::px(hints::BOTTOM);
    const Entity p = ui::spawn_node({c, root}, n);
    framed(c, p, PILL_FILL, 22.0f);
    c.entity(p).insert(hints::HintsPill{});
    id(c, p, "hud.hints");
    for (const HintRow& h : HINTS) {
        Node r;
        r.align_items = AlignItems::Center;
        r.column_gap = Val::px(8);
        const Entity row = ui::spawn_node({c, p}, r);
        ui::keycap({c, row}, f, h.id, h.key);
        text({c, row}, f, UiFamily::Sans, 600, 15.0f, std::string(h.label));
    }
}

void support_legend(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node n = framed_row(32, 16, 10);
    n.position_type = PositionType::Absolute;
    n.left = Val::percent(50);
    n.top = Val::px(84);
    n.width = Val::px(680);
    // Half of the 680 width, for the same centring as in centred_column. The fixed width keeps the
    // frame still while the title inside changes.
    n.margin.left = Val::px(-340);
    n.justify_content = JustifyContent::Center;
    const Entity l = ui::spawn_node({c, root}, n);
    framed(c, l, PANEL_FILL, 20.0f);
    c.entity(l).insert(support_view::SupportLegend{});
    id(c, l, "hud.support");
    // Starts hidden; update_support_legend shows it once the view is on.
    hide(c, l);
    no_pick(c, l);
    const Entity title = text({c, l}, f, UiFamily::Sans, 600, 14.0f, "Support view");
    Node tn;
    // The title changes between this text and the loading one. The row is centred, so without a
    // floor for its width the rest of the legend would shift at each change.
    tn.min_width = Val::px(124);
    c.entity(title).insert(tn);
    c.entity(title).insert(support_view::LegendTitle{});
    text({c, l}, f, UiFamily::Sans, 400, 14.0f, "blocks that fall if this block goes", 0.8f);
    // The scale follows support_share, which is logarithmic: 64 gives log2(65) / log2(4097), about
    // 0.50, so it stands halfway between two bars of equal length. The second bar starts with the
    // colour the first ends on, and the plus is there because the share stops at 1 from 4096 on.
    text({c, l}, f, UiFamily::Mono, 400, 13.0f, "0", 0.8f);
    gradient_bar(c, l, Color::srgb_u8(58, 134, 255), Color::srgb_u8(255, 210, 63));
    text({c, l}, f, UiFamily::Mono, 400, 13.0f, "64", 0.8f);
    gradient_bar(c, l, Color::srgb_u8(255, 210, 63), Color::srgb_u8(255, 59, 48));
    text({c, l}, f, UiFamily::Mono, 400, 13.0f, "4096+", 0.8f);
}

// The node comes in by value, so making it absolute does not touch the caller's copy. It gets no
// place here and stays hidden, with a transform ready to be written. The part itself is the
// component that tells marker, line and card apart.
Entity inspect_part(engine::Commands& c, Entity root, Node n, inspect::Part part) {
    n.position_type = PositionType::Absolute;
    const Entity e = ui::spawn_node({c, root}, n);
    c.entity(e).insert(part);
    c.entity(e).insert(ui_toolkit::UiTransform{});
    hide(c, e);
    no_pick(c, e);
    return e;
}

// Ties a label to the field component its value text will carry, so a new plain row needs just a
// new entry in the table.
struct GridRow {
    std::string_view label;
    inspect::Field field;
};
constexpr std::array<GridRow, 5> GRID_ROWS = {{{"Mass", inspect::Field::Mass},
                                               {"Reach", inspect::Field::Reach},
                                               {"Friction", inspect::Field::Friction},
                                               {"Toughness", inspect::Field::Toughness},
                                               {"Support", inspect::Field::Support}}};

// A value text at the end of its grid cell.
Entity end_aligned_value(const ui::UiFonts& f, engine::Commands& c, Entity parent, std::string initial) {
    // The text needs a flex holder around it: the cell fills the column, and the holder pushes the
    // text to its right end however long the value is.
    Node cell;
    cell.justify_content = JustifyContent::End;
    const Entity holder = ui::spawn_node({c, parent}, cell);
    return text({c, holder}, f, UiFamily::Mono, 400, 15.0f, std::move(initial), 1.0f, 1.3f);
}

// Marker, line and card are three children of the root and not nested, so each can be placed and
// shown by itself.
void inspect_parts(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node m;
    m.padding = UiRect::axes(Val::px(6), Val::px(2));
    const Entity marker = inspect_part(c, root, m, inspect::Part::Marker);
    c.entity(marker).insert(BackgroundColor{PILL_FILL});
    c.entity(marker).insert(BorderRadius::all(5));
    // The id goes on the text and not on the box around it, so a lookup by this id finds the node
    // whose words change.
    id(c, text({c, marker}, f, UiFamily::Mono, 400, 13.0f, "1.00 m", 1.0f, 1.3f), "hud.inspect.marker");
    Node ln;
    // Just the thickness is set: the line has no length until a width is given.
    ln.height = Val::px(1);
    const Entity line = inspect_part(c, root, ln, inspect::Part::Line);
    c.entity(line).insert(BackgroundColor{white(0.85f)});
    c.entity(line).insert(ui::LayoutOverlay{});
    Node cn;
    cn.width = Val::px(330);
    cn.padding = UiRect::axes(Val::px(20), Val::px(18));
    cn.border = UiRect::all(Val::px(1));
    cn.flex_direction = FlexDirection::Column;
    cn.row_gap = Val::px(12);
    const Entity card = inspect_part(c, root, cn, inspect::Part::Card);
    framed(c, card, PANEL_FILL, 16.0f);
    id(c, card, "hud.inspect");
    Node hn;
    // The name is 22 high and the kind 13; on a shared baseline they read as one line, where
    // centring would let the smaller one float.
    hn.align_items = AlignItems::Baseline;
    hn.justify_content = JustifyContent::SpaceBetween;
    const Entity header = ui::spawn_node({c, card}, hn);
    const Entity name = text({c, header}, f, UiFamily::Sans, 700, 22.0f, std::string(), 1.0f, 1.3f);
    c.entity(name).insert(inspect::Field::Name);
    id(c, name, "hud.inspect.name");
    c.entity(text({c, header}, f, UiFamily::Mono, 400, 13.0f, std::string(), 0.8f, 1.3f)).insert(inspect::Field::Kind);
    Node rule;
    rule.height = Val::px(1);
    const Entity r = ui::spawn_node({c, card}, rule);
    c.entity(r).insert(BackgroundColor{white(0.2f)});
    Node gn;
    gn.display = Display::Grid;
    // The first column is as wide as its widest label and the second takes what is left. Cells
    // fill in spawn order, so each row must add exactly two children, a label and a value; one too
    // many or too few would shift every row after it.
    gn.grid_template_columns = {ui_toolkit::GridTrack::automatic(), ui_toolkit::GridTrack::fr(1.0f)};
    gn.row_gap = Val::px(8);
    gn.column_gap = Val::px(16);
    const Entity grid = ui::spawn_node({c, card}, gn);
    for (const GridRow& row : GRID_ROWS) {
        text({c, grid}, f, UiFamily::Mono, 400, 15.0f, std::string(row.label), 0.8f, 1.3f);
        c.entity(end_aligned_value(f, c, grid, std::string())).insert(row.field);
    }
    // The light rows are built by hand because the block value shares its cell with a colour
    // swatch, which the table of plain rows has no place for.
    text({c, grid}, f, UiFamily::Mono, 400, 15.0f, "Block light", 0.8f, 1.3f);
    Node bl;
    bl.align_items = AlignItems::Center;
    bl.column_gap = Val::px(8);
    bl.justify_content = JustifyContent::End;
    const Entity block = ui::spawn_node({c, grid}, bl);
    Node sw;
    sw.width = Val::px(12);
    sw.height = Val::px(12);
    const Entity swatch = ui::spawn_node({c, block}, sw);
    c.entity(swatch).insert(BackgroundColor{Color::srgba(0.0f, 0.0f, 0.0f, 1.0f)});
    c.entity(swatch).insert(BorderRadius::all(2));
    c.entity(swatch).insert(inspect::LightSwatch{});
    // The ellipsis shows until a value is written. Light values use a component type of their own,
    // apart from the fields of the table.
    c.entity(text({c, block}, f, UiFamily::Mono, 400, 15.0f, "\u2026", 1.0f, 1.3f)).insert(inspect::LightField::Block);
    text({c, grid}, f, UiFamily::Mono, 400, 15.0f, "Sky light", 0.8f, 1.3f);
    // Uses the layout of the block light cell again; with a single child the gap has no effect and
    // the text still ends at the right edge.
    const Entity sky = ui::spawn_node({c, grid}, bl);
    c.entity(text({c, sky}, f, UiFamily::Mono, 400, 15.0f, "\u2026", 1.0f, 1.3f)).insert(inspect::LightField::Sky);
}

void slowdown_banner(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    Node b = abs_node();
    b.top = Val::px(84);
    // The pill's width changes with its texts, so a half-width margin would not do: a holder
    // across the whole root centres it instead. Hiding the holder hides the pill with it.
    b.width = Val::percent(100);
    b.justify_content = JustifyContent::Center;
    const Entity banner = ui::spawn_node({c, root}, b);
    c.entity(banner).insert(slowdown::SlowdownPill{});
    hide(c, banner);
    no_pick(c, banner);
    const Entity pill = ui::spawn_node({c, banner}, framed_row(32, 16, 10));
    framed(c, pill, PANEL_FILL, 20.0f);
    id(c, pill, "hud.slowdown");
    ui::CaptionSpan cap = ui::caps_text(f, "Catching up", 15, 600);
    // The caption brings its own font and letter spacing, which is why it does not go through the
    // text helper.
    ui::spawn_text({c, pill}, std::move(cap.text), cap.font, Color::srgb_u8(255, 194, 122), cap.spacing.px);
    text({c, pill}, f, UiFamily::Sans, 600, 15.0f, "\u00B7", 0.8f);
    c.entity(text({c, pill}, f, UiFamily::Mono, 600, 15.0f, std::string())).insert(slowdown::SlowSpeed{});
    Node g;
    g.align_items = AlignItems::Center;
    g.column_gap = Val::px(10);
    // The names come with their own leading dot inside this group. Taking the group out of the
    // layout removes the dot and the gap too, so the pill closes up when there is nothing to name.
    g.display = Display::None;
    const Entity names = ui::spawn_node({c, pill}, g);
    c.entity(names).insert(slowdown::SlowNames{});
    text({c, names}, f, UiFamily::Sans, 600, 15.0f, "\u00B7", 0.8f);
    c.entity(text({c, names}, f, UiFamily::Sans, 600, 15.0f, std::string(), 0.8f)).insert(slowdown::SlowSims{});
}

// The text node is its own panel: the Node inserted below replaces the text's first layout and
// adds padding, and the fill is put on the same entity. It therefore grows with the number of
// lines.
void stats_text(const ui::UiFonts& f, engine::Commands& c, Entity root) {
    const Entity s = text({c, root}, f, UiFamily::Mono, 400, 13.0f, std::string());
    Node n = abs_node();
    n.left = Val::px(48);
    n.top = Val::px(36);
    n.padding = UiRect::axes(Val::px(14), Val::px(10));
    c.entity(s).insert(n);
    c.entity(s).insert(BackgroundColor{PILL_FILL});
    c.entity(s).insert(BorderRadius::all(14));
    c.entity(s).insert(stats::StatsText{});
    hide(c, s);
}

}  // namespace

// Refuses the control characters, 0 to 31 and 127 to 159, and lets the rest through: a line feed
// (10) is dropped, a space (32) and a no-break space (160) stay.
bool chat_char_allowed(char32_t c) { return c >= 32 && (c < 127 || c > 159); }

// Runs from the first colour at the left to the second at the right. The radius of 3 is half the
// height, which rounds the ends.
Entity gradient_bar(engine::Commands& commands, Entity parent, Color from, Color to) {
    Node n;
    n.width = Val::px(40);
    n.height = Val::px(6);
    const Entity e = ui::spawn_node({commands, parent}, n);
    commands.entity(e).insert(BorderRadius::all(3));
    commands.entity(e).insert(ui_toolkit::BackgroundGradient{{{90.0f, {{from, 0.0f}, {to, 1.0f}}}}});
    return e;
}

// The order of the calls is the order of the root's children, so where two pieces overlap with the
// same z-index the later one lies on top. Nothing is looked up or replaced here: a second call on
// the same root would add a second HUD.
void spawn_hud(const ui::UiFonts& fonts, engine::Commands& commands, Entity root) {
    crosshair_holder(commands, root);
    compass_strip(fonts, commands, root);
    status_pill(fonts, commands, root);
    hotbar_panel(fonts, commands, root);
    chat_panel(fonts, commands, root);
    key_hints(fonts, commands, root);
    support_legend(fonts, commands, root);
    inspect_parts(fonts, commands, root);
    slowdown_banner(fonts, commands, root);
    stats_text(fonts, commands, root);
}

}  // namespace client::hud
