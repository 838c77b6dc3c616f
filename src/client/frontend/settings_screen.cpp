#include "client/frontend/settings_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "client/frontend/graphics_page.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/panel_kit.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/settings_io.hpp"
#include "client/frontend/settings_pages.hpp"
#include "client/shell/fades.hpp"
#include "client/shell/flow_types.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/app.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

constexpr std::int32_t KEY_ESCAPE = 27;

// The row of a label and its controls (control_row).
struct ControlRow {};
// A control's width in logical pixels while nothing narrows it.
struct NaturalWidth {
    float logical = 0.0f;
};

// The layout an option of a narrowed control had at its own width, given back once it fits.
struct OwnOptionNode {
    Node node;
};

// The air each side of a narrowed option's label.
constexpr float OPTION_AIR = 4.0f;

struct Tab {
    std::string_view id, label;
};
constexpr Tab TABS[] = {{"settings.tab.graphics", "Graphics"},
                        {"settings.tab.audio", "Audio"},
                        {"settings.tab.controls", "Controls"},
                        {"settings.tab.gameplay", "Gameplay"}};

Entity spawn_settings_screen(engine::World& w, engine::Commands& c, bool key_art) {
    const ui::UiFonts& fonts = w.resource<ui::UiFonts>();
    Node rn = full_node();
    rn.overflow = ui_toolkit::Overflow::Clip;
    const Entity root = ui::spawn_node({c, Entity::none()}, rn);
    c.entity(root).insert(SettingsRoot{});
    c.entity(root).insert(ui_toolkit::GlobalZIndex{50});
    if (key_art) {
        const Entity art = ui::spawn_node({c, root}, full_node());
        c.entity(art).insert(KeyArt{});
        c.entity(art).insert(ui::UiId{"settings.art"});
        c.entity(art).insert(ui_toolkit::Pickable::ignore());
    }
    Node bn = full_node();
    bn.padding = ui_toolkit::UiRect::axes(Val::px(96), Val::px(64));
    bn.flex_direction = ui_toolkit::FlexDirection::Column;
    bn.row_gap = Val::px(32);
    const Entity body = ui::spawn_node({c, root}, bn);
    c.entity(body).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.6f)});
    ui::back_button({c, body}, fonts, w.get_resource<ui::IconSet>(), "settings.back", "Settings", "settings.title");
    Node row;
    row.flex_grow = 1.0f;
    row.min_height = Val::px(0);
    row.column_gap = Val::px(32);
    const Entity main = ui::spawn_node({c, body}, row);
    Node navn;
    navn.width = Val::px(260);
    navn.flex_shrink = 0.0f;
    navn.padding = ui_toolkit::UiRect::all(Val::px(12));
    navn.border = ui_toolkit::UiRect::all(Val::px(1));
    navn.flex_direction = ui_toolkit::FlexDirection::Column;
    navn.row_gap = Val::px(4);
    const Entity nav = ui::spawn_node({c, main}, navn);
    glass(c, nav);
    c.entity(nav).insert(ui::UiId{"settings.nav"});
    for (std::uint8_t i = 0; i < std::size(TABS); ++i) {
        Node tn;
        tn.height = Val::px(52);
        tn.padding.left = tn.padding.right = Val::px(18);
        tn.border = ui_toolkit::UiRect::all(Val::px(1));
        tn.align_items = ui_toolkit::AlignItems::Center;
        const Entity tab = ui::spawn_node({c, nav}, tn);
        auto ec = c.entity(tab);
        ec.insert(ui_toolkit::BorderRadius::all(12));
        ec.insert(ui_toolkit::Button{});
        ec.insert(ui_toolkit::Interaction::None);
        ec.insert(ui_toolkit::Hovered{false});
        ec.insert(ui::UiId{std::string(TABS[i].id)});
        ec.insert(ui::Look::Tab);
        ec.insert(ui::Activation{0});
        ec.insert(ui_toolkit::BackgroundColor{});
        ec.insert(ui_toolkit::BorderColor{});
        ec.insert(TabButton{i});
        ec.insert(ui_toolkit::TabIndex{0});
        ec.insert(ui::MenuButton{});
        ec.insert(ui::Selected{static_cast<std::uint8_t>(i == 0 ? 1 : 0)});
        ui::CaptionSpan cap = ui::caps_text(fonts, TABS[i].label, 18, 600);
        ui::spawn_text({c, tab}, std::move(cap.text), cap.font, Color::white(), cap.spacing.px);
    }
    Node cn;
    cn.flex_grow = 1.0f;
    cn.min_width = Val::px(0);
    cn.padding = ui_toolkit::UiRect::all(Val::px(32));
    cn.border = ui_toolkit::UiRect::all(Val::px(1));
    cn.flex_direction = ui_toolkit::FlexDirection::Column;
    // A page taller than the panel (a large interface scale) scrolls in it under the wheel, so its
    // last rows and buttons stay within reach instead of running out of the window.
    cn.overflow = ui_toolkit::Overflow::Clip;
    const Entity content = ui::spawn_node({c, main}, cn);
    glass(c, content);
    c.entity(content).insert(ui::UiId{"settings.content"});
    c.entity(content).insert(ui_toolkit::ScrollPosition{});

    const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>()).value_or(base::json::Value::object());
    const auto* name = w.get_resource<shell::NameSetting>();
    const SettingsPageContext context{fonts, doc, name ? name->name : std::nullopt};
    const auto* pages = w.get_resource<SettingsPages>();
    for (std::uint8_t i = 0; i < std::size(TABS); ++i) {
        Node pn;
        pn.flex_direction = ui_toolkit::FlexDirection::Column;
        pn.row_gap = Val::px(28);
        pn.flex_grow = 1.0f;
        pn.display = i == 0 ? ui_toolkit::Display::Flex : ui_toolkit::Display::None;
        const Entity pane = ui::spawn_node({c, content}, pn);
        c.entity(pane).insert(TabPane{i});
        if (!pages) continue;
        for (const SettingsPage& page : pages->pages)
            if (page.tab == i && page.build) page.build(c, pane, context);
    }
    shell::queue_fade_in(c, root);
    return root;
}

void close_settings_panel(engine::World& w) {
    const auto* screen = w.get_resource<SettingsScreen>();
    if (!screen) return;
    engine::Commands c = w.commands();
    shell::close_screen_root<SettingsRoot>(c, screen->root);
    // At once, not with the queue: a second Back pressed in the same frame, queued behind this
    // one, then finds the panel closed instead of building the menu a second time.
    w.remove_resource<SettingsScreen>();
    c.remove_resource<GraphicsDraft>();  // an unapplied draft is dropped
}

// Logical width a control needs with each option at its label's width and `air` each side of it:
// the labels, that air, the options' borders, the gaps and the control's own padding and border.
float labelled_width(const engine::World& w, Entity control, float air) {
    const Node* style = w.get<Node>(control);
    if (!style) return 0.0f;
    const auto px = [](Val v) { return v.kind == Val::Kind::Px ? v.value : 0.0f; };
    float need = px(style->padding.left) + px(style->padding.right) + px(style->border.left) + px(style->border.right);
    std::size_t options = 0;
    for (const Entity option : w.children(control)) {
        const Node* n = w.get<Node>(option);
        if (!n) continue;
        ++options;
        need += 2.0f * air + px(n->border.left) + px(n->border.right);
        for (const Entity label : w.children(option))
            if (const auto* info = w.get<ui_toolkit::TextLayoutInfo>(label)) need += info->size.x;
    }
    if (options > 1) need += float(options - 1) * px(style->column_gap);
    return need;
}

// Whether a control's options side by side at their labels' widths fit the room.
bool options_fit_labels(const engine::World& w, Entity control, float room) {
    return labelled_width(w, control, 0.0f) <= room + 0.5f;
}

// The air each side of a narrowed option's label that the room leaves, up to the usual: in a cell
// that holds the labels but not their air the air gives way first, not the labels' borders.
float option_air(const engine::World& w, Entity control, float room) {
    std::size_t options = 0;
    for (const Entity option : w.children(control)) options += w.has<Node>(option) ? 1 : 0;
    if (options == 0) return OPTION_AIR;
    return std::clamp((room - labelled_width(w, control, 0.0f)) / (2.0f * float(options)), 0.0f, OPTION_AIR);
}

// The air a narrowed control's options have now (none while it is not narrowed).
float option_air_now(const engine::World& w, Entity control) {
    for (const Entity option : w.children(control))
        if (w.has<OwnOptionNode>(option)) return w.get<Node>(option)->padding.left.value;
    return 0.0f;
}

// Whether a narrowed control's options are held at their labels' widths (not shrinking alike).
bool options_labelled(const engine::World& w, Entity control) {
    for (const Entity option : w.children(control))
        if (w.has<OwnOptionNode>(option)) return true;
    return false;
}

// Whether it has options at fixed widths, which could be.
bool options_fixed(const engine::World& w, Entity control) {
    for (const Entity option : w.children(control))
        if (const Node* n = w.get<Node>(option); n && n->width.kind == Val::Kind::Px) return true;
    return false;
}

// The options of a narrowed control (a segmented choice's) give up their fixed widths: shrunk
// alike, the longer labels ran over their borders and into the next ones while the short ones
// kept room to spare. Each takes its label's width and a little air, and the cell's rest is shared
// out evenly; widened again, each gets its own layout back. Where even the labels together are
// wider than the cell, the options keep shrinking alike: held at their labels' widths they would
// run past the panel, whose edge cuts them off out of reach.
void fit_options(engine::World& w, Entity control, bool narrow, float room) {
    if (narrow && !options_fit_labels(w, control, room)) narrow = false;
    const float air = narrow ? option_air(w, control, room) : OPTION_AIR;
    for (const Entity option : w.children(control)) {
        Node* n = w.get_mut<Node>(option);
        if (!n) continue;
        if (!narrow) {
            if (const auto* own = w.get<OwnOptionNode>(option)) {
                *n = own->node;
                (void)w.remove<OwnOptionNode>(option);
            }
            continue;
        }
        if (w.has<OwnOptionNode>(option)) {
            if (n->padding.left.value != air) n->padding.left = n->padding.right = Val::px(air);
            continue;
        }
        if (n->width.kind != Val::Kind::Px) continue;
        const Node own = *n;
        n->width = Val::automatic();
        n->flex_grow = 1.0f;
        n->padding.left = n->padding.right = Val::px(air);
        w.insert(option, OwnOptionNode{own});
    }
}

// A control row whose label and controls side by side are wider than its cell (a narrow window,
// or a large interface scale) puts the controls under the label, and a control wider than the
// whole cell is narrowed to it, so that no option runs out of the panel; once they fit again
// they go back. It reads the layout of the frame before, so a row settles a frame after it shows.
void fit_control_rows(engine::World& w) {
    struct Change {
        Entity e;
        bool stack = false;
        float room = 0.0f;
        std::vector<std::pair<Entity, bool>> narrowed;
    };
    std::vector<Change> changes;
    std::vector<std::pair<Entity, float>> widths;
    w.query<const ControlRow, const Node, const ui_toolkit::ComputedNode>().each(
        [&](Entity e, const ControlRow&, const Node& n, const ui_toolkit::ComputedNode& row) {
            const auto* cell = w.get<ui_toolkit::ComputedNode>(w.parent(e));
            if (!row.in_layout || !cell || cell->size.x <= 0.0f) return;
            // In logical pixels, which the gaps are given in and a control's own width keeps at
            // any scale.
            const float room = cell->size.x * row.inverse_scale_factor;
            struct Part {
                Entity e;
                float width;
                bool narrowed;
            };
            std::vector<Part> parts;
            for (const Entity child : w.children(e)) {
                const auto* k = w.get<ui_toolkit::ComputedNode>(child);
                const auto* style = w.get<Node>(child);
                if (!k || !k->in_layout || !style) continue;
                const bool narrowed = style->align_self == ui_toolkit::AlignSelf::Stretch;
                // A narrowed control's own width is the one it had before.
                const auto* own = w.get<NaturalWidth>(child);
                float width = k->size.x * row.inverse_scale_factor;
                // A control of a fixed width (a switch) that the row squeezed counts at that width:
                // read squeezed, the row seemed to fit side by side and never stacked.
                if (style->width.kind == Val::Kind::Px) width = std::max(width, style->width.value);
                if (narrowed && own) width = own->logical;
                if (!narrowed && (!own || own->logical != width)) widths.emplace_back(child, width);
                parts.push_back({child, width, narrowed});
            }
            float side_by_side = 0.0f;
            for (const Part& p : parts) side_by_side += p.width;
            if (parts.size() > 1) side_by_side += float(parts.size() - 1) * n.column_gap.value;
            Change c{e, side_by_side > room + 0.5f, room, {}};
            // Stacked, a part wider than the cell is narrowed to it: the label (the first part)
            // then wraps inside the cell, the controls after it shrink their options.
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const bool narrow = c.stack && parts[i].width > room + 0.5f;
                // One that stays narrowed while its cell changes (the window resized, the scale
                // changed) is laid out again once its labels come to fit side by side, or no longer do.
                // So is one whose labels fit a cell that now leaves them more or less air.
                const bool refit = narrow && parts[i].narrowed &&
                                   (options_labelled(w, parts[i].e) || options_fixed(w, parts[i].e)) &&
                                   (options_labelled(w, parts[i].e) != options_fit_labels(w, parts[i].e, room) ||
                                    (options_labelled(w, parts[i].e) &&
                                     std::abs(option_air_now(w, parts[i].e) - option_air(w, parts[i].e, room)) > 0.01f));
                if (narrow != parts[i].narrowed || refit) c.narrowed.emplace_back(parts[i].e, narrow);
            }
            if (c.stack != (n.flex_direction == ui_toolkit::FlexDirection::Column) || !c.narrowed.empty())
                changes.push_back(std::move(c));
        });
    for (const auto& [e, width] : widths) w.insert(e, NaturalWidth{width});
    for (const Change& c : changes) {
        if (Node& n = *w.get_mut<Node>(c.e); c.stack != (n.flex_direction == ui_toolkit::FlexDirection::Column)) {
            n.flex_direction = c.stack ? ui_toolkit::FlexDirection::Column : ui_toolkit::FlexDirection::Row;
            n.align_items = c.stack ? ui_toolkit::AlignItems::Start : ui_toolkit::AlignItems::Center;
            n.row_gap = Val::px(c.stack ? 10.0f : 0.0f);
        }
        for (const auto& [part, narrow] : c.narrowed) {
            w.get_mut<Node>(part)->align_self = narrow ? ui_toolkit::AlignSelf::Stretch : ui_toolkit::AlignSelf::Auto;
            fit_options(w, part, narrow, c.room);
        }
    }
}

// A tab button's activation shows its pane.
void sync_settings_tabs(engine::World& w) {
    std::optional<std::uint8_t> chosen;
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>())
        if (const auto* t = w.is_alive(a.entity) ? w.get<TabButton>(a.entity) : nullptr) chosen = t->index;
    auto* screen = w.get_resource_mut<SettingsScreen>();
    if (!chosen || !screen || *chosen == screen->tab) return;
    screen->tab = *chosen;
    w.each<const TabButton>([&](Entity e, const TabButton& t) {
        const std::uint8_t want = t.index == *chosen ? 1 : 0;
        if (const auto* s = w.get<ui::Selected>(e); !s || s->value != want) w.get_mut<ui::Selected>(e)->value = want;
    });
    engine::Commands c = w.commands();
    Entity panel = Entity::none();
    w.each<const TabPane, ui_toolkit::Node>([&](Entity e, const TabPane& p, ui_toolkit::Node& n) {
        const bool shown = p.index == *chosen;
        n.display = shown ? ui_toolkit::Display::Flex : ui_toolkit::Display::None;
        if (shown) shell::queue_fade_in(c, e);
        panel = w.parent(e);
    });
    // The panes share the panel's scroll: a tab opens at the top of its page, not where the
    // page before it was scrolled to.
    if (const auto* at = panel.is_none() ? nullptr : w.get<ui_toolkit::ScrollPosition>(panel);
        at && !(*at == ui_toolkit::ScrollPosition{}))
        w.insert(panel, ui_toolkit::ScrollPosition{});
}

void on_settings_navigation(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (id && id->text == "settings.back") w.commands().add([](engine::World& world) { settings_back(world); });
    }
}

class CloseSettingsOnEscape {
public:
    void operator()(engine::World& w) {
        const auto* dialogs = w.storage<ui::DialogRoot>();
        if (dialogs && !dialogs->entities().empty()) {
            blocked_ = true;
            return;
        }
        const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
        const bool escape = keys && keys->just_pressed.contains(ui_toolkit::KeyCode{KEY_ESCAPE});
        const auto* screen = w.get_resource<SettingsScreen>();
        if (screen && !w.has_resource<NamePrompt>() && escape && !blocked_ && !screen->over_pause)
            w.commands().add([](engine::World& world) { settings_back(world); });
        blocked_ = w.has_resource<NamePrompt>();
    }

private:
    bool blocked_ = false;
};

void close_settings_on_menu_exit(engine::World& w) {
    if (const auto* s = w.get_resource<SettingsScreen>(); s && !s->over_pause) close_settings_panel(w);
}

void init_settings_pages(engine::World& w) {
    const auto* pages = w.get_resource<SettingsPages>();
    if (!pages) return;
    const std::vector<SettingsPage> copy = pages->pages;
    for (const SettingsPage& p : copy)
        if (p.init) p.init(w);
}

}  // namespace

void register_settings_page(engine::World& w, SettingsPage page) {
    auto& pages = w.init_resource<SettingsPages>().pages;
    std::erase_if(pages, [&](const SettingsPage& p) { return p.id == page.id; });
    const auto at = std::ranges::find_if(pages, [&](const SettingsPage& p) { return p.order > page.order; });
    pages.insert(at, std::move(page));
}

std::string percent_text(float value) { return fmt::format("{} %", static_cast<long>(std::lround(100.0 * value))); }

base::json::Value two_decimals(float value) {
    if (!std::isfinite(value)) return nullptr;
    return std::round(100.0 * double(value)) / 100.0;
}

Entity label_row(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, std::string_view label,
                 std::optional<std::pair<std::string, std::string>> value) {
    Node n;
    n.align_items = ui_toolkit::AlignItems::Center;
    n.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    n.column_gap = Val::px(16);
    // 25 px tall: the texts' 1.3 line plus a little air, so the rows keep their rhythm in the grids.
    n.padding = ui_toolkit::UiRect::axes(Val::px(0), Val::px(2.1f));
    const Entity row = ui::spawn_node({c, parent}, n);
    const Entity text = ui::spawn_text({c, row}, std::string(label), ui::kit_font(fonts, ui::UiFamily::Sans, 600, 16.0f),
                                       Color::white(), 0.0f, 1.3f);
    if (!value) {
        // Alone in its row, the label wraps inside a row narrowed to its cell (a control row's
        // label stacked over its controls) rather than run past the cell.
        Node wrap;
        wrap.min_width = Val::px(0);
        c.entity(text).insert(wrap);
        return row;
    }
    const Entity t = ui::spawn_text({c, row}, value->second, ui::kit_font(fonts, ui::UiFamily::Mono, 500, 16.0f),
                                    Color::white(), 0.0f, 1.3f);
    c.entity(t).insert(ui::UiId{value->first});
    return row;
}

Entity control_row(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, std::string_view label) {
    Node n;
    n.align_items = ui_toolkit::AlignItems::Center;
    n.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    n.column_gap = Val::px(16);
    // Held by a column cell, so it keeps its own height at the top of a grid cell that a slider row
    // beside it makes taller (the grid stretches its cells).
    Node cell;
    cell.flex_direction = ui_toolkit::FlexDirection::Column;
    const Entity row = ui::spawn_node({c, ui::spawn_node({c, parent}, cell)}, n);
    c.entity(row).insert(ControlRow{});
    label_row(c, row, fonts, label, std::nullopt);
    return row;
}

void slider_row(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, const SliderRow& row) {
    Node n;
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.row_gap = Val::px(10);
    const Entity col = ui::spawn_node({c, parent}, n);
    // Fitted as a control row: where the label and its value side by side are wider than the cell
    // (a 4:3 or 5:4 window at a large interface scale), the value goes under the label, which
    // wraps, rather than being drawn over the next cell.
    const Entity texts = label_row(c, col, fonts, row.label, std::pair{fmt::format("{}.value", row.id), row.value_text});
    c.entity(texts).insert(ControlRow{});
    // Two pixels below the 24-pixel slider for its thumb's ring.
    Node bn;
    bn.height = Val::px(26);
    const Entity box = ui::spawn_node({c, col}, bn);
    const Entity s = ui::slider({c, box}, row.id, {row.min, row.max, row.step}, row.value, 0);
    c.add([s](engine::World& w) {
        if (auto* node = w.get_mut<Node>(s)) {
            node->width = Val::percent(100);
            node->flex_grow = 1.0f;
        }
    });
}

Entity settings_grid(engine::Commands& c, Entity parent, std::string_view id) {
    Node n;
    n.display = ui_toolkit::Display::Grid;
    n.grid_template_columns = {ui_toolkit::GridTrack::fr(1), ui_toolkit::GridTrack::fr(1)};
    n.row_gap = Val::px(26);
    n.column_gap = Val::px(64);
    const Entity grid = ui::spawn_node({c, parent}, n);
    c.entity(grid).insert(ui::UiId{std::string(id)});
    return grid;
}

void set_text_by_id(engine::World& w, std::string_view id, std::string_view text) {
    const auto* s = w.storage<ui::UiId>();
    if (!s) return;
    for (const Entity e : s->entities())
        if (w.get<ui::UiId>(e)->text == id) ui::set_text_if_changed(w, e, text);
}

bool slider_held(engine::World& w) {
    const auto* p = w.get_resource<ui_toolkit::PointerState>();
    return p && !p->pressed.is_none() && w.is_alive(p->pressed) && w.has<ui_toolkit::Slider>(p->pressed);
}

namespace {
// The app ends after this frame (the window was closed, say): nothing waits for a release any more.
bool app_exiting(engine::World& w) {
    return w.has_resource<engine::Messages<engine::AppExit>>() && !w.read<engine::AppExit>().empty();
}
}  // namespace

bool SectionSaver::flush(engine::World& w) {
    if (!pending_ || (slider_held(w) && !app_exiting(w))) return false;
    base::json::Value section = std::move(*pending_);
    pending_.reset();
    if (auto saved = save_settings_key(w.get_resource<shell::SettingsFile>(), key_, std::move(section)); !saved)
        engine::log::warn(target_, "cannot save the {} ({})", what_, saved.error().message);
    return true;
}

void open_settings(engine::World& w) {
    if (w.has_resource<SettingsScreen>()) return;
    engine::Commands c = w.commands();
    if (const auto* s = w.storage<MenuRoot>())
        for (const Entity e : s->entities()) shell::close_screen_root<MenuRoot>(c, e);
    const Entity root = spawn_settings_screen(w, c, true);
    // At once: a second press of Settings in the same frame would build a second panel over it.
    w.insert_resource(SettingsScreen{root, 0, false});
}

void settings_back(engine::World& w) {
    const auto* screen = w.get_resource<SettingsScreen>();
    if (!screen) return;
    // Over the pause menu the page is the overlay's: Back takes its kind away and the menu closes it.
    if (screen->over_pause) {
        if (auto* o = w.get_resource_mut<ui::Overlays>()) std::erase(o->kinds, SETTINGS_OVER_PAUSE);
        return;
    }
    close_settings_panel(w);
    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = Entity::none();
    show_main_menu(w);
}

void open_settings_over_pause(engine::World& w) {
    if (w.has_resource<SettingsScreen>() || !w.has_resource<ui::UiFonts>()) return;
    engine::Commands c = w.commands();
    const Entity root = spawn_settings_screen(w, c, false);
    c.insert_resource(SettingsScreen{root, 0, true});
}

void close_settings_over_pause(engine::World& w) {
    if (const auto* s = w.get_resource<SettingsScreen>(); s && s->over_pause) close_settings_panel(w);
}

void SettingsScreenPlugin::build(engine::App& app) const {
    using engine::system;
    engine::World& w = app.world();
    register_settings_pages(w);
    shell::register_screen(w, "settings", open_settings);
    // The Gameplay page's Change name opens the name dialog, in a game started without the menu too.
    add_name_dialog_plugin(app);
    app.add_systems(engine::Startup, system("client::frontend::init_settings_pages", init_settings_pages));
    app.add_systems(engine::Update,
                    engine::chain(system("client::frontend::on_settings_navigation", on_settings_navigation),
                                  system("client::frontend::sync_settings_tabs", sync_settings_tabs),
                                  system("client::frontend::close_settings_on_escape", CloseSettingsOnEscape{}),
                                  system("client::frontend::fit_control_rows", fit_control_rows)
                                      .run_if(engine::resource_exists<SettingsScreen>()))
                        .in_set(ui::UI_SET)
                        .after("ui_toolkit::apply_text_edits"));
    add_settings_page_systems(app);
    app.add_systems(engine::on_exit(shell::Screen::Menu),
                    system("client::frontend::close_settings_on_menu_exit", close_settings_on_menu_exit));
}

}  // namespace client::frontend
