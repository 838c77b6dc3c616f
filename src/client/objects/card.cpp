/*
 * Derives a PanelView from the object tool and the known world objects, then keeps the card's
 * entities in step with it. update_object_hud drives this: panel_view picks what to describe,
 * shown_on_screen helps decide visibility, and the Field and Action tags tell which texts and key
 * rows to rewrite. The last view written is kept in StoredPanelView, so an unchanged view costs no
 * text writes. HUD roots without a card get one from Builder, which shares field_text,
 * field_colour and row_shown with the updates, so a fresh card and an updated one agree.
 */
#include "client/objects/card.hpp"

#include <fmt/format.h>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/objects/preview.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/commands.hpp"
#include "engine/query.hpp"
#include "engine/state.hpp"
#include "game/objects/object_kinds.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::objects {

using ui_toolkit::Color;
using ui_toolkit::Display;
using ui_toolkit::Node;
using ui_toolkit::Val;

namespace {

const Color WHITE = Color::srgb_u8(255, 255, 255);
const Color DIM = Color::srgb_u8(255, 255, 255, 0.8f);
const Color GREEN = Color::srgb_u8(95, 211, 138);
const Color AMBER = Color::srgb_u8(255, 194, 122);
const Color LIGHT_RED = Color::srgb_u8(255, 180, 168);
const Color CARD = Color::srgb_u8(14, 18, 26, 0.78f);
const Color BORDER = Color::srgb_u8(255, 255, 255, 0.2f);

// Resource: the view the texts were last written from.
struct StoredPanelView {
    std::optional<PanelView> view;
};

// Each test can only hide the card, so their order does not change the answer. A missing chat,
// overlay or key resource hides nothing, while a missing Screen state does.
bool shown_on_screen(const engine::World& w) {
    const auto* s = w.get_resource<engine::State<shell::Screen>>();
    if (s == nullptr || s->current != shell::Screen::Playing) return false;
    if (const auto* chat = w.get_resource<hud::chat::ChatInput>(); chat && chat->open()) return false;
    if (hud::admin_panel_open(w) || hud::players_tab_open(w)) return false;
    if (const auto* overlays = w.get_resource<ui::Overlays>())
        for (const std::uint8_t kind : overlays->kinds)
            if (kind != 9) return false;
    // Hides the card in the very frame one of these keys goes down, even when no state tested
    // above has changed yet.
    if (const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>())
        for (const std::int32_t key : {27, 116, 101, 9, 0x4000003A, 0x4000003B})  // Escape, T, E, Tab, F1, F2
            if (keys->just_pressed.contains(ui_toolkit::KeyCode{key})) return false;
    return true;
}

// Mode turns blank for an aimed object rather than losing its entity, so the same six texts serve
// both cases.
std::string field_text(const PanelView& v, FieldTag f) {
    switch (f) {
        case FieldTag::Name: return std::string(v.name);
        case FieldTag::Mode: return v.aimed ? "" : "PREVIEW";
        case FieldTag::Metadata: return metadata_text(v);
        case FieldTag::Condition: return std::string(v.condition);
        case FieldTag::Feedback: return std::string(v.feedback);
        case FieldTag::Primary: return std::string(v.action);
    }
    return {};
}

Color field_colour(const PanelView& v, FieldTag f) {
    switch (f) {
        case FieldTag::Name:
        case FieldTag::Primary: return WHITE;
        case FieldTag::Mode:
        case FieldTag::Metadata: return DIM;
        case FieldTag::Condition: return v.condition_colour;
        case FieldTag::Feedback: return v.feedback_colour;
    }
    return WHITE;
}

// Place and Rotate go with the preview, Use and Remove with an aimed object, so one pair is shown
// for either value of aimed.
bool row_shown(ActionTag t, bool aimed) { return (t == ActionTag::Place || t == ActionTag::Rotate) ? !aimed : aimed; }

// Spawns one card. It holds references, so the commands, fonts and view must live until build
// returns.
struct Builder {
    engine::Commands& c;
    const ui::UiFonts& f;
    const PanelView& v;

    engine::Entity text(engine::Entity parent, ui::UiFamily family, std::uint16_t weight, float size, FieldTag tag, std::string_view id) {
        const engine::Entity t = ui::spawn_text({c, parent}, field_text(v, tag), ui::kit_font(f, family, weight, size), field_colour(v, tag));
        c.entity(t).insert(Field{tag});
        c.entity(t).insert(ui::UiId{std::string(id)});
        return t;
    }
    engine::Entity row(engine::Entity parent) {
        Node n;
        n.align_items = ui_toolkit::AlignItems::Center;
        n.column_gap = Val::px(8);
        return ui::spawn_node({c, parent}, n);
    }
    void tagged(engine::Entity e, ActionTag t) {
        c.entity(e).insert(Action{t});
        // The new Node repeats the alignment and gap of row(), because one with just display set
        // would lack them when the row is shown later.
        if (!row_shown(t, v.aimed)) {
            Node n;
            n.align_items = ui_toolkit::AlignItems::Center;
            n.column_gap = Val::px(8);
            n.display = Display::None;
            c.entity(e).insert(n);
        }
    }
    // spawn_action_row: the primary row (no tag) or a tagged one.
    void action_row(engine::Entity parent, std::optional<ActionTag> tag, std::string_view key, std::string_view label, std::string_view id) {
        const engine::Entity r = row(parent);
        // Without a tag, both keycaps are spawned side by side and row_shown hides one of them.
        // The label they share switches between Place, Use, Open and Close through
        // FieldTag::Primary. The key, label and id arguments are not read here.
        if (!tag) {
            const engine::Entity place = row(r);
            tagged(place, ActionTag::Place);
            ui::keycap({c, place}, f, "hud.objects.key.place", "LMB");
            const engine::Entity use = row(r);
            tagged(use, ActionTag::Use);
            ui::keycap({c, use}, f, "hud.objects.key.use", "G");
            text(r, ui::UiFamily::Sans, 600, 15.0f, FieldTag::Primary, "hud.objects.primary");
            return;
        }
        tagged(r, *tag);
        ui::keycap({c, r}, f, id, key);
        ui::spawn_text({c, r}, std::string(label), ui::kit_font(f, ui::UiFamily::Sans, 600, 15.0f), WHITE);
    }

    // The root spans the full width and centres the card in it; its ObjectHelp mark lets
    // update_object_hud show or hide the whole tree. The card stacks a header, a condition line
    // and a footer with the keys and feedback.
    void build(engine::Entity hud_root, bool shown) {
        Node n;
        n.position_type = ui_toolkit::PositionType::Absolute;
        n.left = Val::px(0);
        n.right = Val::px(0);
        n.bottom = Val::px(172);
        n.flex_direction = ui_toolkit::FlexDirection::Column;
        n.align_items = ui_toolkit::AlignItems::Center;
        n.display = shown ? Display::Flex : Display::None;
        const engine::Entity root = ui::spawn_node({c, hud_root}, n);
        c.entity(root).insert(ObjectHelp{});
        c.entity(root).insert(ui::UiId{"hud.objects"});
        c.entity(root).insert(ui_toolkit::Pickable::ignore());
        Node cn;
        cn.width = Val::px(562);
        cn.max_width = Val::percent(90);
        cn.padding = ui_toolkit::UiRect::all(Val::px(12));
        cn.border = ui_toolkit::UiRect::all(Val::px(1));
        cn.flex_direction = ui_toolkit::FlexDirection::Column;
        cn.row_gap = Val::px(8);
        const engine::Entity card = ui::spawn_node({c, root}, cn);
        c.entity(card).insert(ui_toolkit::BackgroundColor{CARD});
        c.entity(card).insert(ui_toolkit::BorderColor::all(BORDER));
        c.entity(card).insert(ui_toolkit::BorderRadius::all(22.0f));
        c.entity(card).insert(ui::UiId{"hud.objects.card"});
        c.entity(card).insert(hud::hotbar::AboveHotbar{});
        Node hn;
        hn.align_items = ui_toolkit::AlignItems::Center;
        hn.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
        hn.column_gap = Val::px(12);
        const engine::Entity header = ui::spawn_node({c, card}, hn);
        const engine::Entity title = row(header);
        text(title, ui::UiFamily::Sans, 600, 16.0f, FieldTag::Name, "hud.objects.name");
        text(title, ui::UiFamily::Mono, 500, 13.0f, FieldTag::Mode, "hud.objects.mode");
        text(header, ui::UiFamily::Mono, 400, 13.0f, FieldTag::Metadata, "hud.objects.metadata");
        text(card, ui::UiFamily::Sans, 500, 14.0f, FieldTag::Condition, "hud.objects.condition");
        Node fn = hn;
        fn.row_gap = Val::px(8);
        const engine::Entity footer = ui::spawn_node({c, card}, fn);
        Node kn;
        kn.align_items = ui_toolkit::AlignItems::Center;
        kn.column_gap = Val::px(16);
        const engine::Entity keys = ui::spawn_node({c, footer}, kn);
        action_row(keys, std::nullopt, "LMB", "", "");
        action_row(keys, ActionTag::Rotate, "R", "Rotate", "hud.objects.key.rotate");
        action_row(keys, ActionTag::Remove, "RMB", "Remove", "hud.objects.key.remove");
        text(footer, ui::UiFamily::Sans, 500, 13.0f, FieldTag::Feedback, "hud.objects.feedback");
    }
};

// Writes when the value differs, so repeated calls leave settled nodes untouched; entities without
// a Node are passed over.
void set_node_display(engine::World& w, engine::Entity e, Display d) {
    if (const auto* n = w.get<Node>(e); n != nullptr && n->display != d) hud::set_display(w, e, d);
}

}  // namespace

std::optional<PanelView> panel_view(const hud::ObjectTool& tool, const game::objects::WorldObjects& objects) {
    PanelView v;
    std::uint16_t kind = 0;
    // An aimed object wins over a held one. If its id is not in by_id, the result is the same as
    // no aim: the held object is described, or nothing when the tool holds none.
    if (const auto it = tool.aimed ? objects.by_id.find(*tool.aimed) : objects.by_id.end(); it != objects.by_id.end()) {
        const auto& o = it->second;
        kind = o.kind;
        v.rotation = o.rotation;
        v.aimed = true;
        // The action names what a use would do and the condition how things are now, so a nonzero
        // state reads "Close" beside "Open".
        if (kind == 3) {
            v.action = o.state != 0 ? "Close" : "Open";
            v.condition = o.state != 0 ? "Open" : "Closed";
        } else {
            v.action = "Use";
            v.condition = "Ready to use";
        }
        v.condition_colour = DIM;
    } else if (tool.holding) {
        kind = tool.kind;
        v.rotation = tool.rotation;
        v.action = "Place";
        // A blocking reason comes first, even when a candidate is also set.
        if (tool.blocked) {
            v.condition = *tool.blocked;
            v.condition_colour = AMBER;
        } else if (tool.candidate) {
            v.condition = "Ready to place";
            v.condition_colour = GREEN;
        } else {
            v.condition = "Aim at the top of solid ground";
            v.condition_colour = DIM;
        }
    } else {
        return std::nullopt;
    }
    const auto kinds = game::objects::object_kinds();
    // An unknown kind leaves size at zero, which makes metadata_text return an empty string.
    if (kind < kinds.size()) {
        v.name = kinds[kind].name;
        const auto s = kinds[kind].size;
        // An odd number of quarter turns swaps the first and last extents: a size of 2, 1, 3 at
        // rotation 1 becomes 3, 1, 2 and reads "3 × 1 × 2 m · 90°".
        v.size = v.rotation % 2 == 1 ? std::array<std::uint32_t, 3>{std::uint32_t(s[2]), std::uint32_t(s[1]), std::uint32_t(s[0])}
                                     : std::array<std::uint32_t, 3>{std::uint32_t(s[0]), std::uint32_t(s[1]), std::uint32_t(s[2])};
    } else {
        v.name = "Object unavailable";
    }
    v.feedback = tool.pending ? std::string_view("Waiting for server") : tool.feedback;
    // The colour is chosen by comparing the text itself, so rewording a message also changes its
    // colour unless the comparison follows: other text that is not empty turns light red.
    v.feedback_colour = v.feedback.empty()                    ? DIM
                        : v.feedback == "Action applied"      ? GREEN
                        : v.feedback == "Waiting for server"  ? AMBER
                                                              : LIGHT_RED;
    return v;
}

std::string metadata_text(const PanelView& v) {
    if (v.size == std::array<std::uint32_t, 3>{}) return {};
    return fmt::format("{} \u00d7 {} \u00d7 {} m \u00b7 {}\u00b0", v.size[0], v.size[1], v.size[2], unsigned(v.rotation) * 90u);
}

void update_object_hud(engine::World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    const auto* tool = w.get_resource<hud::ObjectTool>();
    const auto* objects = w.get_resource<game::objects::WorldObjects>();
    if (fonts == nullptr || tool == nullptr || objects == nullptr) return;
    const std::optional<PanelView> view = panel_view(*tool, *objects);
    const bool shown = view.has_value() && shown_on_screen(w);
    // Runs whether or not the view changed, since the screen, chat or an overlay can hide the card
    // while the view stays the same.
    for (const engine::Entity e : hud::entities_with<ObjectHelp>(w)) set_node_display(w, e, shown ? Display::Flex : Display::None);
    auto& stored = w.init_resource<StoredPanelView>();
    // Forgetting the view makes the next one count as new, so its texts are written even if it
    // equals the last one shown.
    if (!view) {
        stored.view.reset();
    } else if (!stored.view || !(*stored.view == *view)) {
        for (const engine::Entity e : hud::entities_with<Field>(w)) {
            const FieldTag f = w.get<Field>(e)->tag;
            hud::set_text(w, e, field_text(*view, f));
            hud::set_text_color(w, e, field_colour(*view, f));
        }
        for (const engine::Entity e : hud::entities_with<Action>(w))
            set_node_display(w, e, row_shown(w.get<Action>(e)->tag, view->aimed) ? Display::Flex : Display::None);
        w.resource_mut<StoredPanelView>().view = view;
    }
    // Roots are gathered first and built after the query, so nothing is spawned while it iterates.
    // Builder writes the texts itself, because the stored view may already match and the loop
    // above would then skip the new card.
    std::vector<engine::Entity> unbuilt;
    w.query<const ui::HudRoot>().without<ObjectHelpBuilt>().each([&](engine::Entity e, const ui::HudRoot&) { unbuilt.push_back(e); });
    if (unbuilt.empty()) return;
    // Stands in when there is nothing to describe. Its card is built hidden, as shown is false
    // without a view, and the next real view overwrites the fields.
    const PanelView blank{"", "Place", "", "", {}, DIM, DIM, 0, false};
    engine::Commands c = w.commands();
    for (const engine::Entity root : unbuilt) {
        c.entity(root).insert(ObjectHelpBuilt{});
        Builder{c, *fonts, view ? *view : blank}.build(root, shown);
    }
}

}  // namespace client::objects
