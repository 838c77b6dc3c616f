#include "client/singleplayer/worlds_panel.hpp"

#include <SDL2/SDL_keycode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "client/frontend/key_art.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/shell/fades.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/start.hpp"
#include "client/singleplayer/summary_text.hpp"
#include "client/singleplayer/thumb_cache.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::singleplayer {
namespace fs = std::filesystem;
using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

namespace {

constexpr Color GLASS = Color::srgb_u8(14, 18, 26, 0.78f);

std::optional<Entity> find_by_id(const World& w, std::string_view id) {
    if (const auto* ids = w.storage<ui::UiId>())
        for (const Entity e : ids->entities())
            if (w.get<ui::UiId>(e)->text == id) return e;
    return std::nullopt;
}

void toast(World& w, std::string text) { w.send(ui::Toast{std::move(text), ui::ToastKind::Warning}); }

const WorldSummary* selected_world(const World& w) {
    const auto* s = w.get_resource<WorldsScreen>();
    const auto* list = w.get_resource<WorldList>();
    if (!s || !list || !s->selected || *s->selected >= list->rows.size()) return nullptr;
    return &list->rows[*s->selected];
}

Entity card(engine::Commands& c, Entity parent, std::string_view id, Node n) {
    const Entity e = ui::spawn_node({c, parent}, n);
    c.entity(e).insert(ui_toolkit::BackgroundColor{GLASS});
    c.entity(e).insert(ui_toolkit::BorderRadius::all(18));
    c.entity(e).insert(ui::UiId{std::string(id)});
    return e;
}

void despawn_children(World& w, Entity parent) {
    const std::vector<Entity> kids(w.children(parent).begin(), w.children(parent).end());
    for (const Entity k : kids) w.commands().despawn(k);
}

void build_detail(World& w, const ui::UiFonts& fonts, const WorldsScreen& s) {
    engine::Commands c = w.commands();
    const WorldSummary* world = selected_world(w);
    Node column;
    column.flex_direction = ui_toolkit::FlexDirection::Column;
    column.flex_grow = 1;
    column.row_gap = Val::px(20);
    // In a short window the picture gives way, so the buttons stay inside the card.
    column.min_height = Val::px(0);
    const Entity col = ui::spawn_node({c, s.panel}, column);
    Node preview;
    preview.width = Val::percent(100);
    preview.height = Val::px(400);
    preview.flex_shrink = 1.0f;
    preview.min_height = Val::px(0);
    const Entity pic = spawn_world_picture(c, col, preview, world ? world->thumbnail : std::nullopt);
    c.entity(pic).insert(ui_toolkit::BorderRadius::all(14));
    c.entity(pic).insert(ui::UiId{"worlds.preview"});
    Node about;
    about.flex_direction = ui_toolkit::FlexDirection::Column;
    about.row_gap = Val::px(12);
    // A name too wide for the card is cut at its edge. Clipping also lets the column shrink below
    // its lines, and at the picture's rate it lost the subtitle and the last-played line in a
    // short window (a 150 % interface): it gives way only once the picture is gone, in a window
    // too short for the card's texts and buttons together.
    about.overflow = ui_toolkit::Overflow::Clip;
    about.flex_shrink = 0.001f;
    const Entity texts = ui::spawn_node({c, col}, about);
    c.entity(texts).insert(ui::UiId{"worlds.about"});
    ui::CaptionSpan title = ui::caps_text(fonts, world ? world->name : std::string("No worlds yet"), 34, 800);
    ui::spawn_text({c, texts}, std::move(title.text), title.font, ui::swatch::W, title.spacing.px);
    std::string line1, line2 = "Create one to start playing";
    if (world) {
        line1 = world_subtitle(*world);
        line2 = fmt::format("Last played {} \xC2\xB7 {}", relative_time(world->last_played_s, s.opened_at),
                            size_text(world->size));
    }
    ui::spawn_text({c, texts}, std::move(line1), ui::kit_font(fonts, UiFamily::Mono, 400, 15), ui::swatch::W80, 0.0f, 1.3f);
    ui::spawn_text({c, texts}, std::move(line2), ui::kit_font(fonts, UiFamily::Sans, 400, 15), ui::swatch::W80, 0.0f, 1.3f);
    // The buttons stand at the card's foot.
    Node buttons;
    buttons.column_gap = Val::px(12);
    buttons.margin.top = Val::automatic();
    const Entity row = ui::spawn_node({c, col}, buttons);
    const std::array<Entity, 3> actions{
        ui::text_button({c, row}, fonts, {"worlds.play", ui::Look::Primary}, "Play", {60, 0, 20, 700}, true),
        ui::text_button({c, row}, fonts, {"worlds.edit", ui::Look::Secondary}, "Edit", {60, 21, 18, 600}, false),
        ui::text_button({c, row}, fonts, {"worlds.delete", ui::Look::Danger}, "Delete", {60, 21, 18, 600}, false)};
    for (const Entity e : actions) ui::set_widget_enabled(c, e, world != nullptr);
    ui::text_button({c, col}, fonts, {"worlds.create", ui::Look::Secondary}, "+ Create new world", {56, 0, 18, 600}, false);
}

void build_create_form(World& w, const ui::UiFonts& fonts, const WorldsScreen& s) {
    engine::Commands c = w.commands();
    // The form fills the whole card, over the detail view's padding, with its own.
    Node form;
    form.position_type = ui_toolkit::PositionType::Absolute;
    form.left = form.right = form.top = form.bottom = Val::px(0);
    form.flex_direction = ui_toolkit::FlexDirection::Column;
    form.padding = ui_toolkit::UiRect::all(Val::px(32));
    form.row_gap = Val::px(20);
    // Taller than a short window's card, it scrolls under the wheel (its parts keep their
    // heights), so Create and play stays within reach.
    form.overflow = ui_toolkit::Overflow::Clip;
    const Entity f = ui::spawn_node({c, s.panel}, form);
    c.entity(f).insert(ui::UiId{"create.form"});
    c.entity(f).insert(ui_toolkit::ScrollPosition{});
    ui::CaptionSpan cap = ui::caps_text(fonts, "Create a world", 34, 800);
    const Entity title = ui::spawn_text({c, f}, std::move(cap.text), cap.font, ui::swatch::W, cap.spacing.px);
    Node title_gap;
    title_gap.margin.bottom = Val::px(8);
    title_gap.flex_shrink = 0.0f;
    c.entity(title).insert(title_gap);
    // Each label over its field or cards, as one block.
    const auto block = [&] {
        Node n;
        n.flex_direction = ui_toolkit::FlexDirection::Column;
        n.row_gap = Val::px(12);
        n.flex_shrink = 0.0f;
        return ui::spawn_node({c, f}, n);
    };
    const ui_toolkit::TextFont label = ui::kit_font(fonts, UiFamily::Sans, 600, 15);
    const Entity name_block = block();
    ui::spawn_text({c, name_block}, "World name", label, ui::swatch::W);
    const Entity name = ui::text_field({c, name_block}, fonts, "create.name", "New world", 470, 128, ui::printable_char);
    c.entity(name).insert(NameField{"create.play"});
    ui::ends_line_on_enter(c, name);
    const Entity seed_block = block();
    ui::spawn_text({c, seed_block}, "Seed", label, ui::swatch::W);
    const auto* fixed = w.get_resource<FixedSeed>();
    const Entity seed =
        ui::text_field({c, seed_block}, fonts, "create.seed", std::to_string(fixed ? fixed->seed : random_seed()), 470, 64,
                        ui::printable_char);
    ui::ends_line_on_enter(c, seed);
    // Inside the seed field, after its text: what an empty field means, and the decimal seed
    // a typed word stands for beside the dice.
    const Entity hint = ui::spawn_text({c, seed}, "empty = random", ui::kit_font(fonts, UiFamily::Sans, 400, 16),
                                       Color::srgba(1.0f, 1.0f, 1.0f, 0.8f));
    c.entity(hint).insert(SeedHint{});
    c.entity(hint).insert(ui_toolkit::Pickable::ignore());
    c.entity(hint).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    // Hidden, it takes no room either: kept in the row, it pushed the dice past the field's edge
    // in a narrow card (4:3 and 5:4 at a large interface scale).
    Node hint_node;
    hint_node.display = ui_toolkit::Display::None;
    c.entity(hint).insert(hint_node);
    Node value_row;
    value_row.margin.left = Val::automatic();
    value_row.align_items = ui_toolkit::AlignItems::Center;
    value_row.column_gap = Val::px(8);
    // Kept clear of a word that fills the room left to it and scrolls there.
    value_row.padding.left = Val::px(12);
    const Entity values = ui::spawn_node({c, seed}, value_row);
    const Entity value = ui::spawn_text({c, values}, "", ui::kit_font(fonts, UiFamily::Mono, 400, 14),
                                        Color::srgba(1.0f, 1.0f, 1.0f, 0.8f));
    c.entity(value).insert(SeedValue{});
    Node dice;
    dice.width = dice.height = Val::px(40);
    dice.align_items = ui_toolkit::AlignItems::Center;
    dice.justify_content = ui_toolkit::JustifyContent::Center;
    dice.border = ui_toolkit::UiRect::all(Val::px(1));
    const Entity roll = ui::spawn_node({c, values}, dice);
    c.entity(roll).insert(ui_toolkit::BorderRadius::all(10));
    ui::pressable(c, roll, "create.seed.dice", ui::Look::Secondary, 5);
    c.entity(roll).insert(ui_toolkit::TabIndex{0});
    c.entity(roll).insert(ui::MenuButton{});
    if (const auto* icons = w.get_resource<ui::IconSet>()) {
        ui::IconBundle ib = ui::icon(*icons, ui::UiIcon::Dice, 22.0f, Color::white());
        const Entity ic = ui::spawn_node({c, roll}, ib.node);
        c.entity(ic).insert(ib.image);
        c.entity(ic).insert(ui_toolkit::Pickable::ignore());
    }
    const Entity mode_block = block();
    ui::spawn_text({c, mode_block}, "Mode", label, ui::swatch::W);
    // Every world is made creative; survival is shown as what is to come.
    const std::array<ui::CardItem, 2> modes{{
        {"create.creative", "Creative", "Unlimited blocks and tools. Build, break and test physics freely."},
        {"create.survival", "Survival", "Gather, craft and survive."},
    }};
    const Entity strip = ui::cards({c, mode_block}, fonts, "create.modes", modes, 0, 440, 96);
    // The buttons stand at the form's foot.
    Node buttons;
    buttons.column_gap = Val::px(12);
    buttons.margin.top = Val::automatic();
    buttons.flex_shrink = 0.0f;
    const Entity row = ui::spawn_node({c, f}, buttons);
    ui::text_button({c, row}, fonts, {"create.play", ui::Look::Primary}, "Create and play", {56, 27, 18, 700}, false);
    ui::text_button({c, row}, fonts, {"create.cancel", ui::Look::Warning}, "Cancel", {56, 24, 18, 600}, false);
    w.apply_commands();
    // The fields span the form, 52 px high; the two mode cards share its width and are as tall
    // as their texts.
    for (const Entity field : {name, seed})
        if (auto* n = w.get_mut<Node>(field)) {
            n->width = Val::percent(100);
            n->height = Val::px(52);
        }
    if (auto* n = w.get_mut<Node>(strip)) n->width = Val::percent(100);
    for (const Entity mode : w.children(strip)) {
        if (auto* n = w.get_mut<Node>(mode)) {
            n->width = Val::automatic();
            n->height = Val::automatic();
            n->flex_grow = 1.0f;
            n->flex_basis = Val::px(0);
            n->padding = ui_toolkit::UiRect::all(Val::px(22));
        }
        // The texts wrap inside the card rather than running past it.
        for (const Entity text : w.children(mode))
            if (auto* n = w.get_mut<Node>(text); n && w.has<ui_toolkit::Text>(text)) {
                n->width = Val::percent(100);
                n->min_width = Val::px(0);
            }
    }
    // The name's input has the keyboard first.
    if (const auto kids = w.children(name); !kids.empty())
        if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = kids.front();
    const auto cards = w.children(strip);
    if (cards.size() < 2) return;
    const Entity survival = cards[1];
    engine::Commands c2 = w.commands();
    ui::set_widget_enabled(c2, survival, false);
    ui::spawn_text({c2, survival}, "COMING SOON", ui::kit_font(fonts, UiFamily::Sans, 700, 13), ui::swatch::W80);
    w.apply_commands();
}

void spawn_world_dialog(World& w, const ui::UiFonts& fonts, const WorldSummary& world, bool rename) {
    const auto* s = w.get_resource<WorldsScreen>();
    if (!s) return;
    // Two presses of Rename or Delete in one frame queue two of these: a second dialog stacked over
    // the first would share its field's id, and the save would read the one underneath.
    if (const auto* open = w.storage<WorldDialog>(); open && !open->entities().empty()) return;
    engine::Commands c = w.commands();
    const std::vector<ui::DialogButton> buttons = {
        {"worlds.dialog.cancel", ui::Look::Warning, "Cancel"},
        rename ? ui::DialogButton{"rename.save", ui::Look::Primary, "Save"} : ui::DialogButton{"delete.ok", ui::Look::Danger, "Delete"}};
    const std::string body = rename ? std::string("1 to 32 characters, any script.")
                                    : fmt::format("\"{}\" and all that is built in it are deleted for good.", world.name);
    const Entity d = ui::dialog({c, s->root}, fonts, rename ? "rename.dialog" : "delete.dialog",
                                rename ? "Rename world" : "Delete world?", body, buttons);
    c.entity(d).insert(WorldDialog{world.folder});
    w.apply_commands();
    if (!rename) {
        if (const auto cancel = find_by_id(w, "worlds.dialog.cancel"))
            if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = *cancel;
    }
    if (rename) {
        // The field sits in the dialog's card, above its buttons.
        w.apply_commands();
        const auto kids = w.children(d);
        if (!kids.empty()) {
            engine::Commands c2 = w.commands();
            const Entity card = kids.front();
            const auto parts = w.children(card);
            const Entity buttons = parts.empty() ? Entity::none() : parts.back();
            const Entity field = ui::text_field({c2, card}, fonts, "rename.field", world.name, 470, 128, ui::printable_char);
            c2.entity(field).insert(NameField{"rename.save"});
            ui::ends_line_on_enter(c2, field);
            w.apply_commands();
            if (const auto input = w.children(field); !input.empty())
                if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = input.front();
            // The buttons' row goes last, under the field spawned after it (a child given its own
            // parent again keeps its place).
            if (auto* order = w.get_mut<engine::Children>(card); order && !buttons.is_none()) {
                std::erase(order->entities, buttons);
                order->entities.push_back(buttons);
            }
        }
    }
    w.apply_commands();
}

// The dialog node an activated button sits in.
std::optional<Entity> dialog_of(const World& w, Entity e) {
    for (Entity at = e; w.is_alive(at);) {
        if (w.get<WorldDialog>(at)) return at;
        const auto* up = w.get<engine::ChildOf>(at);
        if (!up) break;
        at = up->parent;
    }
    return std::nullopt;
}

// The despawn waits for the command queue, so the dialog stops being one at once: a second press
// of its button in the same frame, already queued behind this one, then finds nothing to act on.
void close_world_dialog(World& w, Entity dialog) {
    (void)w.remove<WorldDialog>(dialog);
    w.commands().despawn(dialog);
}

void apply_rename(World& w, Entity dialog) {
    const auto* d = w.get<WorldDialog>(dialog);
    const auto text = ui::read_field_text(w, "rename.field");
    // A refused name keeps the dialog as it is: its Save stands disabled, which says enough.
    if (!d || !text || !valid_world_name(*text)) return;
    if (auto renamed = rename_world(d->folder, *text); !renamed) {
        toast(w, "Could not rename the world: " + renamed.error().message);
    } else if (auto* list = w.get_resource_mut<WorldList>()) {
        for (WorldSummary& row : list->rows)
            if (row.folder == d->folder) row.name = *text;
        ++list->generation;
    }
    close_world_dialog(w, dialog);
}

void delete_world_task(World& w, Entity dialog) {
    const auto* d = w.get<WorldDialog>(dialog);
    auto* list = w.get_resource_mut<WorldList>();
    if (!d || !list || !w.has_resource<engine::TaskPools>()) return;
    const fs::path folder = d->folder;
    const fs::path worlds = list->folder;
    w.resource_mut<Deletes>().jobs.push_back(w.resource_mut<engine::TaskPools>().io.spawn([worlds, folder] {
        auto removed = check_delete_target(worlds, folder);
        return DeleteResult{folder, removed ? std::nullopt : std::optional<base::Error>(removed.error())};
    }));
    // The row goes at once; the one taking its place is selected.
    const auto it = std::find_if(list->rows.begin(), list->rows.end(), [&](const WorldSummary& r) { return r.folder == folder; });
    if (it != list->rows.end()) {
        const auto index = static_cast<std::size_t>(it - list->rows.begin());
        list->rows.erase(it);
        if (auto* s = w.get_resource_mut<WorldsScreen>()) {
            s->selected_folder.reset();
            if (!list->rows.empty()) s->selected_folder = list->rows[std::min(index, list->rows.size() - 1)].folder;
        }
    }
    ++list->generation;
    close_world_dialog(w, dialog);
}

// A slow frame can carry two presses of a start (a double click, Enter struck twice, a click and
// Enter on the list); a start that fails leaves nothing behind for the second to find, so it would
// make a second world or toast again. The first press is recorded at once, for the whole frame.
void queue_start(World& w, engine::Command start) {
    auto* s = w.get_resource_mut<WorldsScreen>();
    if (!s || s->start_pressed) return;
    s->start_pressed = true;
    w.queue(std::move(start));
}

void clear_start_press(World& w) { w.resource_mut<WorldsScreen>().start_pressed = false; }

void worlds_panel_buttons(World& w) {
    std::vector<std::pair<std::string, Entity>> pressed;
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (id) pressed.emplace_back(id->text, a.entity);
    }
    for (const auto& [id, entity] : pressed) {
        if (id == "menu.singleplayer") open_worlds_panel(w);
        auto* s = w.get_resource_mut<WorldsScreen>();
        const auto* list = w.get_resource<WorldList>();
        if (!s || !list) continue;
        const auto* fonts = w.get_resource<ui::UiFonts>();
        if (const auto* slot = w.get<Slot>(entity)) {
            // A slot shows the world it was last given.
            const SlotRecord* r = slot->number < s->slots.size() ? &s->slots[slot->number] : nullptr;
            if (r && r->shown && r->index < list->rows.size()) {
                s->selected = r->index;
                s->selected_folder = list->rows[r->index].folder;
                s->body = WorldsBody::None;
            }
        } else if (id == "worlds.create") {
            s->create = true;
        } else if (id == "create.cancel") {
            s->create = false;
            if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = s->list;
        } else if (id == "create.seed.dice") {
            w.queue(roll_seed);
        } else if (id == "create.play") {
            queue_start(w, create_and_play);
        } else if (id == "worlds.back") {
            worlds_back(w);
        } else if (const WorldSummary* world = selected_world(w)) {
            const WorldSummary copy = *world;
            if (id == "worlds.play") queue_start(w, [folder = copy.folder](World& world_) { play_world(world_, folder); });
            if ((id == "worlds.edit" || id == "worlds.delete") && fonts) {
                const ui::UiFonts f = *fonts;
                w.queue([f, copy, rename = id == "worlds.edit"](World& world_) { spawn_world_dialog(world_, f, copy, rename); });
            }
        }
        if (id == "worlds.dialog.cancel" || id == "rename.save" || id == "delete.ok") {
            const auto dialog = dialog_of(w, entity);
            if (!dialog) continue;
            if (id == "worlds.dialog.cancel") w.commands().despawn(*dialog);
            if (id == "rename.save") w.queue([d = *dialog](World& world_) { apply_rename(world_, d); });
            if (id == "delete.ok") w.queue([d = *dialog](World& world_) { delete_world_task(world_, d); });
        }
    }
}

// Restores the selection by folder after each new listing and keeps the body and rows current.
void sync_worlds_panel(World& w) {
    auto* s = w.get_resource_mut<WorldsScreen>();
    const auto* list = w.get_resource<WorldList>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!s || !list || !fonts) return;
    if (s->seen_generation != list->generation) {
        s->seen_generation = list->generation;
        s->selected.reset();
        for (std::size_t i = 0; s->selected_folder && i < list->rows.size(); ++i)
            if (list->rows[i].folder == *s->selected_folder) s->selected = i;
        if (!s->selected && !list->rows.empty()) s->selected = 0;
        s->selected_folder = s->selected ? std::optional(list->rows[*s->selected].folder) : std::nullopt;
        if (list->rows.empty() && list->state == 1 && !list->job) s->create = true;
        if (!s->create) s->body = WorldsBody::None;  // the detail shows the restored selection
    }
    const WorldsScreen screen = *s;
    const ui::UiFonts f = *fonts;
    const WorldsBody wanted = screen.create ? WorldsBody::Create : WorldsBody::Detail;
    if (screen.body != wanted) {
        w.resource_mut<WorldsScreen>().body = wanted;
        // A keyboard player on a button of the old body goes on from the same button of the new
        // one: a Tab struck after an arrow in one frame reached the Play of the detail that the
        // arrow's new selection then replaced.
        const Entity focus = w.has_resource<ui_toolkit::InputFocus>() ? w.resource<ui_toolkit::InputFocus>().entity : Entity::none();
        bool in_body = false;
        for (Entity a = w.is_alive(focus) ? w.parent(focus) : Entity::none(); !a.is_none() && !in_body; a = w.parent(a))
            in_body = a == screen.panel;
        std::optional<std::string> kept;
        if (const auto* id = in_body ? w.get<ui::UiId>(focus) : nullptr) kept = id->text;
        despawn_children(w, screen.panel);
        if (wanted == WorldsBody::Create) build_create_form(w, f, screen);
        else build_detail(w, f, screen);
        if (in_body)
            // Only a focus that did not move on meanwhile; a key held on the old button, a Tab
            // among them, goes on repeating from the new one. A node the new body has none of
            // (the create form's fields and buttons, left by Escape) gives the keyboard to the
            // list, as the form's Cancel does, rather than leaving it on a node that is gone.
            w.commands().add([kept, focus, list = screen.list](World& world) {
                if (const auto e = kept ? find_by_id(world, *kept) : std::nullopt) {
                    ui_toolkit::hand_focus_on(world, focus, *e);
                } else if (auto* now = world.get_resource_mut<ui_toolkit::InputFocus>();
                           now && now->entity == focus && world.is_alive(list)) {
                    now->entity = list;
                }
            });
    }
}

void worlds_escape(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_ESCAPE})) return;
    if (const auto* dialogs = w.storage<ui::DialogRoot>(); dialogs && !dialogs->entities().empty()) return;
    auto& s = w.resource_mut<WorldsScreen>();
    if (s.create && s.selected) {
        s.create = false;
        return;
    }
    worlds_back(w);
}

void start_world_listing(World& w) { start_listing(w); }

// Once, on the first menu frame with the fonts there; with the front end, once its menu is
// built, so that the panel takes the menu's place instead of lying under it.
class OpenWorldsAtStart {
public:
    void operator()(World& w) {
        if (done_ || !w.has_resource<ui::UiFonts>()) return;
        if (w.has_resource<frontend::StartPage>()) {
            const auto* menus = w.storage<frontend::MenuRoot>();
            if (!menus || menus->entities().empty()) return;
        }
        done_ = true;
        open_worlds_panel(w);
    }

private:
    bool done_ = false;
};

}  // namespace

void start_listing(World& w) {
    auto* list = w.get_resource_mut<WorldList>();
    if (!list || !w.has_resource<engine::TaskPools>()) return;
    list->job = w.resource_mut<engine::TaskPools>().io.spawn([folder = list->folder] { return list_worlds(folder); });
}

void collect_world_list(World& w) {
    auto* list = w.get_resource_mut<WorldList>();
    if (!list || !list->job) return;
    auto rows = list->job->poll();
    if (!rows) return;
    list->job.reset();
    list->rows = std::move(*rows);
    list->state = 1;
    ++list->generation;
}

void poll_deletes(World& w) {
    auto* deletes = w.get_resource_mut<Deletes>();
    if (!deletes) return;
    std::vector<DeleteResult> done;
    std::erase_if(deletes->jobs, [&](engine::Task<DeleteResult>& job) {
        auto r = job.poll();
        if (r) done.push_back(std::move(*r));
        return r.has_value();
    });
    for (const DeleteResult& r : done) {
        if (!r.error) {
            engine::log::info(SP_LOG, "deleted {}", r.folder.string());
            continue;
        }
        toast(w, "Could not delete the world: " + r.error->message);
        start_listing(w);
    }
}

void open_worlds_panel(World& w) {
    if (w.has_resource<WorldsScreen>()) return;
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) return;
    start_listing(w);
    engine::Commands c = w.commands();
    if (const auto* menus = w.storage<frontend::MenuRoot>())
        for (const Entity e : menus->entities()) shell::close_screen_root<frontend::MenuRoot>(c, e);
    WorldsScreen s;
    s.opened_at = unix_now();
    Node full;
    full.position_type = ui_toolkit::PositionType::Absolute;
    full.width = Val::percent(100);
    full.height = Val::percent(100);
    s.root = ui::spawn_node({c, Entity::none()}, full);
    c.entity(s.root).insert(WorldsRoot{});
    c.entity(s.root).insert(ui_toolkit::GlobalZIndex{50});
    // The key art over a dark ground that shows until the picture is decoded.
    const Entity art = ui::spawn_node({c, s.root}, full);
    c.entity(art).insert(ui_toolkit::BackgroundColor{Color::srgba(0.09f, 0.12f, 0.16f, 1.0f)});
    c.entity(art).insert(ui::UiId{"worlds.art"});
    c.entity(ui::spawn_node({c, art}, full)).insert(frontend::KeyArt{});
    Node column = full;
    column.flex_direction = ui_toolkit::FlexDirection::Column;
    column.padding = {Val::px(96), Val::px(96), Val::px(64), Val::px(64)};
    column.row_gap = Val::px(36);
    const Entity col = ui::spawn_node({c, art}, column);
    c.entity(col).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.58f)});
    ui::back_button({c, col}, *fonts, w.get_resource<ui::IconSet>(), "worlds.back", "Singleplayer", "worlds.title");
    // A zero least height all the way down, so the list keeps the window's height and clips
    // its rows instead of growing to the whole list.
    Node body;
    body.flex_grow = 1;
    body.min_height = Val::px(0);
    body.column_gap = Val::px(32);
    const Entity row = ui::spawn_node({c, col}, body);
    Node glass;
    glass.width = Val::px(900);
    glass.flex_shrink = 1.0f;
    glass.flex_direction = ui_toolkit::FlexDirection::Column;
    glass.padding = ui_toolkit::UiRect::all(Val::px(17));
    glass.row_gap = Val::px(12);
    glass.min_height = Val::px(0);
    const Entity list_card = card(c, row, "worlds.glass", glass);
    Node list;
    list.flex_direction = ui_toolkit::FlexDirection::Column;
    list.flex_grow = 1;
    list.min_height = Val::px(0);
    list.overflow = ui_toolkit::Overflow::Clip;
    s.list = ui::spawn_node({c, list_card}, list);
    c.entity(s.list).insert(ui::UiId{"worlds.list"});
    // As tall as the whole list; the slots sit in it by their tops and it moves up as it scrolls.
    // Placed absolutely: the layout moves only such a node by its top.
    Node rows;
    rows.position_type = ui_toolkit::PositionType::Absolute;
    rows.left = Val::px(0);
    rows.top = Val::px(0);
    rows.width = Val::percent(100);
    rows.height = Val::px(0);
    s.rows = ui::spawn_node({c, s.list}, rows);
    // The card takes what the list leaves, whatever it shows: sized by its content, a world's
    // long one-word name would widen it over the list. In a narrow window the list gives way
    // below the card's least width, which holds its buttons.
    Node panel;
    panel.flex_grow = 1;
    panel.flex_basis = Val::px(0);
    panel.min_width = Val::px(380);
    panel.flex_direction = ui_toolkit::FlexDirection::Column;
    panel.padding = ui_toolkit::UiRect::all(Val::px(25));
    panel.row_gap = Val::px(12);
    s.panel = card(c, row, "worlds.panel", panel);
    // The list takes the keyboard: Tab reaches it from the buttons, the arrows move through it.
    c.entity(s.list).insert(ui_toolkit::TabIndex{0});
    c.entity(s.list).insert(ui::MenuButton{});
    shell::queue_fade_in(c, s.root);
    w.apply_commands();
    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = s.list;
    w.insert_resource(std::move(s));
}

void close_worlds_panel(World& w) {
    if (const auto* s = w.get_resource<WorldsScreen>()) {
        engine::Commands c = w.commands();
        shell::close_screen_root<WorldsRoot>(c, s->root);
    }
    // At once, not with the queue: a second Back pressed in the same frame then finds the panel
    // closed instead of building the menu a second time.
    w.remove_resource<WorldsScreen>();
}

void worlds_back(World& w) {
    if (!w.has_resource<WorldsScreen>()) return;
    close_worlds_panel(w);
    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = Entity::none();
    // Without the front end (a harness of the panel alone) there is no menu to go back to.
    if (w.has_resource<frontend::StartPage>()) frontend::show_main_menu(w);
}

void update_worlds_hint(World& w) {
    const auto* list = w.get_resource<WorldList>();
    const auto* hints = w.get_resource<frontend::MenuHints>();
    if (!list || !hints || list->state != 1) return;
    std::string hint = frontend::count_hint(list->rows.size(), "world");
    const auto it = hints->by_id.find("menu.singleplayer");
    if (it == hints->by_id.end() || it->second != hint)
        w.resource_mut<frontend::MenuHints>().by_id["menu.singleplayer"] = std::move(hint);
}

void create_and_play(World& w) {
    if (w.has_resource<LocalServer>()) return;
    const auto name = ui::read_field_text(w, "create.name");
    const auto seed_text = ui::read_field_text(w, "create.seed");
    auto* list = w.get_resource_mut<WorldList>();
    if (!name || !seed_text || !list) return;
    if (!valid_world_name(*name)) {
        toast(w, "A world name has 1 to 32 characters");
        return;
    }
    auto folder = create_world(list->folder, *name, parse_seed(*seed_text));
    if (!folder) {
        toast(w, "Could not create the world: " + folder.error().message);
        return;
    }
    engine::log::info(SP_LOG, "created {}", folder->string());
    start_listing(w);
    if (auto* s = w.get_resource_mut<WorldsScreen>()) {
        s->selected_folder = *folder;
        s->create = false;
    }
    start_local_server(w, *folder, false);
    w.apply_commands();
}

void roll_seed(World& w) {
    const auto* fixed = w.get_resource<FixedSeed>();
    const std::string text = std::to_string(fixed ? fixed->seed : random_seed());
    const auto frame = find_by_id(w, "create.seed");
    if (!frame || w.children(*frame).empty()) return;
    const Entity input = w.children(*frame).front();
    auto* ed = w.get_mut<ui_toolkit::EditableText>(input);
    if (!ed) return;
    ed->text = text;
    ed->selection = {static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(text.size())};
    ed->composition.reset();
    ed->layout_dirty = true;
    ++ed->generation;
    if (const auto* t = w.get<ui_toolkit::Text>(input); t && t->text != text) w.get_mut<ui_toolkit::Text>(input)->text = text;
    // A click hands the keyboard to the seed; a key press on the dice leaves it there, so the
    // dice can be rolled again and again from the keyboard.
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const bool by_key = keys && (keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_RETURN}) ||
                                 keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_KP_ENTER}) ||
                                 keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_SPACE}));
    if (!by_key)
        if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = input;
}

ListKey list_key(std::int32_t keycode, bool repeat, std::size_t rows, std::optional<std::size_t> selected, float visible_h) {
    const std::size_t s = selected.value_or(0);
    const float h = visible_h > 0.0f ? visible_h : UNSIZED_LIST_H;
    const auto page = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(h / ROW_PITCH)));
    std::size_t to = s;
    switch (keycode) {
        case SDLK_UP: to = s > 0 ? s - 1 : 0; break;
        case SDLK_DOWN: to = s + 1; break;
        case SDLK_PAGEUP: to = s > page ? s - page : 0; break;
        case SDLK_PAGEDOWN: to = s + page; break;
        case SDLK_HOME: to = 0; break;
        case SDLK_END: to = rows > 0 ? rows - 1 : 0; break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return {true, std::nullopt, !repeat && selected.has_value()};
        default: return {};
    }
    if (rows == 0) return {true, std::nullopt, false};
    return {true, std::min(to, rows - 1), false};
}

float scroll_to_row(std::size_t index, float scroll_y, float visible_h) {
    const float top = float(index) * ROW_PITCH;
    if (top < scroll_y) return top;
    if (top + ROW_H > scroll_y + visible_h) return std::max(top + ROW_H - visible_h, 0.0f);
    return scroll_y;
}

void worlds_list_keys(World& w) {
    const auto keys = ui_toolkit::read_struck_keys(w);
    auto* s = w.get_resource_mut<WorldsScreen>();
    const auto* list = w.get_resource<WorldList>();
    if (!s || !list || !w.has<ui_toolkit::ComputedNode>(s->list)) return;
    const float h = list_height(w, s->list);
    // The keys struck on the list, also those a Tab later in the frame took the focus away after.
    for (const auto& [k, on] : keys) {
        if (!k.pressed || on != s->list) continue;
        const ListKey r = list_key(k.keycode, k.repeat, list->rows.size(), s->selected, h);
        if (r.select && r.select != s->selected) {
            s->selected = *r.select;
            s->selected_folder = list->rows[*r.select].folder;
            s->body = WorldsBody::None;  // the detail shows the new selection
            s->create = false;
        }
        if (r.select) s->scroll_y = scroll_to_row(*r.select, s->scroll_y, h);
        if (r.play && s->selected && *s->selected < list->rows.size())
            queue_start(w, [folder = list->rows[*s->selected].folder](World& world) { play_world(world, folder); });
    }
}

void watch_world_fields(World& w) {
    std::vector<Entity> changed;
    w.query<const ui_toolkit::EditableText>().changed<ui_toolkit::EditableText>().each(
        [&](Entity e, const ui_toolkit::EditableText&) { changed.push_back(e); });
    for (const Entity input : changed) {
        const Entity frame = w.parent(input);
        if (frame.is_none()) continue;
        const std::string text = w.get<ui_toolkit::EditableText>(input)->text;
        const auto* id = w.get<ui::UiId>(frame);
        if (id && id->text == "create.seed") {
            const std::string value = seed_hint(text);
            if (const auto* values = w.storage<SeedValue>())
                for (const Entity e : std::vector<Entity>(values->entities().begin(), values->entities().end()))
                    ui::set_text_if_changed(w, e, value);
            const auto wanted = text.empty() ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden;
            if (const auto* hints = w.storage<SeedHint>())
                for (const Entity e : std::vector<Entity>(hints->entities().begin(), hints->entities().end())) {
                    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
                    if (!v || v->value != wanted) w.insert(e, ui_toolkit::VisibilityC{wanted});
                    const auto display = text.empty() ? ui_toolkit::Display::Flex : ui_toolkit::Display::None;
                    if (auto* n = w.get<Node>(e); n && n->display != display) w.get_mut<Node>(e)->display = display;
                }
        }
        if (const auto* nf = w.get<NameField>(frame)) {
            const auto button = find_by_id(w, nf->confirm);
            if (!button) continue;
            const bool ok = valid_world_name(text);
            if (ok == !w.has<ui_toolkit::InteractionDisabled>(*button)) continue;
            engine::Commands c = w.commands();
            ui::set_widget_enabled(c, *button, ok);
        }
    }
}

void world_field_enter(World& w) {
    // An Enter struck in the field, not the one that pressed "+ Create new world" or "Edit" and
    // opened it, nor that one's repeats; also one a Tab later in the frame moved on from.
    for (const auto& [k, on] : ui_toolkit::read_struck_keys(w)) {
        if (!k.pressed || k.repeat || (k.keycode != SDLK_RETURN && k.keycode != SDLK_KP_ENTER)) continue;
        if (!w.is_alive(on) || !w.has<ui_toolkit::EditableText>(on)) continue;
        const Entity frame = w.parent(on);
        const auto* id = frame.is_none() ? nullptr : w.get<ui::UiId>(frame);
        if (!id) continue;
        if (id->text == "create.name" || id->text == "create.seed") {
            queue_start(w, create_and_play);
            return;
        }
        if (id->text == "rename.field")
            if (const auto dialog = dialog_of(w, frame)) {
                w.queue([d = *dialog](World& world) { apply_rename(world, d); });
                return;
            }
    }
}

void refocus_after_dialog(World& w) {
    if (w.removed<WorldDialog>().empty()) return;
    const auto* s = w.get_resource<WorldsScreen>();
    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>(); focus && s) focus->entity = s->list;
}

void play_world(World& w, const fs::path& folder) {
    if (!w.has_resource<LocalServer>()) start_local_server(w, folder, false);
    w.apply_commands();
}

void WorldsPanelPlugin::build(engine::App& app) const {
    using engine::system;
    app.insert_resource(WorldList{worlds_folder, {}, 0, std::nullopt, 0});
    app.insert_resource(Deletes{});
    app.add_systems(engine::Startup, system("client::singleplayer::start_world_listing", start_world_listing));
    // A press applies to the rows on screen, which a listing landing first would reorder under it.
    app.add_systems(engine::Update, system("client::singleplayer::collect_world_list", collect_world_list)
                                        .after("client::singleplayer::worlds_panel_buttons"));
    app.add_systems(engine::Update, system("client::singleplayer::poll_deletes", poll_deletes));
    app.add_systems(engine::Update, system("client::singleplayer::update_worlds_hint", update_worlds_hint)
                                        .after("client::singleplayer::collect_world_list")
                                        .after("client::singleplayer::worlds_panel_buttons"));
    app.init_resource<Thumbs>();
    app.add_systems(engine::Update, system("client::singleplayer::collect_thumbnails", collect_thumbnails).run_if(thumbs_pending));
    app.add_systems(engine::Update, system("client::singleplayer::show_world_pictures", show_world_pictures)
                                        .after("client::singleplayer::collect_thumbnails")
                                        .after("client::singleplayer::sync_worlds_panel")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::First, system("client::singleplayer::clear_start_press", clear_start_press)
                                       .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::worlds_panel_buttons", worlds_panel_buttons));
    app.add_systems(engine::Update, system("client::singleplayer::sync_worlds_panel", sync_worlds_panel)
                                        .after("client::singleplayer::collect_world_list")
                                        .after("client::singleplayer::worlds_panel_buttons")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::worlds_list_keys", worlds_list_keys)
                                        .after("client::singleplayer::sync_worlds_panel")
                                        .before("client::singleplayer::scroll_world_list")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::watch_world_fields", watch_world_fields)
                                        .after("ui_toolkit::apply_text_edits")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::world_field_enter", world_field_enter)
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::refocus_after_dialog", refocus_after_dialog)
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::scroll_world_list", scroll_world_list)
                                        .after("client::singleplayer::sync_worlds_panel")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::sync_world_rows", sync_world_rows)
                                        .after("client::singleplayer::scroll_world_list")
                                        .before("client::singleplayer::show_world_pictures")
                                        .run_if(engine::resource_exists<WorldsScreen>()));
    app.add_systems(engine::Update, system("client::singleplayer::worlds_escape", worlds_escape)
                                        .run_if(engine::resource_exists<WorldsScreen>())
                                        .run_if(engine::in_state(shell::Screen::Menu))
                                        .before(ui::UI_SET));
    app.add_systems(engine::on_exit(shell::Screen::Menu),
                    system("client::singleplayer::close_worlds_panel", close_worlds_panel));
    if (open_at_start) {
        app.add_systems(engine::Update, system("client::singleplayer::open_worlds_at_start", OpenWorldsAtStart{}).run_if(engine::in_state(shell::Screen::Menu)));
    }
    shell::register_screen(app.world(), WORLDS_SCREEN, open_worlds_panel);
}

}  // namespace client::singleplayer
