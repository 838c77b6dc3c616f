/*
 * Shows a world list of any length through a limited set of row nodes, the slots, which are reused
 * as the list scrolls. scroll_world_list turns the wheel into scroll_y and shifts the parent of
 * the rows; sync_world_rows works out from scroll_y which worlds the slots hold and rewrites those
 * that changed. Both work on WorldsScreen, whose rows_cache lets a run with nothing new end early.
 * Slots are spawned in one run and filled in a later one, because their nodes are made through
 * commands.
 */
#include "client/singleplayer/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "client/shell/fades.hpp"
#include "client/singleplayer/summary_text.hpp"
#include "client/singleplayer/thumb_cache.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "engine/commands.hpp"
#include "engine/hierarchy.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::singleplayer {
using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Node;
using ui_toolkit::Val;

// The two extra rows cover the one cut off at the top edge and the one that first_world keeps
// above it. A view 3.4 pitches high asks for 4 + 2 = 6 slots, or 5 when there are only five
// worlds, before the MAX_SLOTS cap.
std::size_t wanted_slots(float visible_h, std::size_t count) {
    const auto fit = static_cast<std::size_t>(std::ceil(std::max(visible_h, 0.0f) / ROW_PITCH)) + 2;
    return std::min({fit, count, MAX_SLOTS});
}

// Starts one row above the first visible one, and stops where the last slot holds the last world.
// With 20 worlds and 6 slots, a scroll of 5.5 pitches gives 5 - 1 = 4, and the end of the list
// gives 14.
std::size_t first_world(float scroll_y, std::size_t count, std::size_t slots) {
    std::size_t first = static_cast<std::size_t>(std::floor(std::max(scroll_y, 0.0f) / ROW_PITCH));
    if (first > 0) --first;
    return std::min(first, count > slots ? count - slots : 0);
}

// Gives the one world from first to first + slots - 1 whose index leaves the remainder `slot` when
// divided by slots, so scrolling by a row changes a single slot. With 6 slots and first 4, slot 4
// holds world 4 and slot 0 world 6; with first 5, slot 4 moves on to world 10 and the rest stay.
// slots must not be 0.
std::size_t slot_world(std::size_t slot, std::size_t first, std::size_t slots) {
    return first + (slot + slots - first % slots) % slots;
}

// The 6 px come off once for the whole list, not for each row, and an empty list must not come out
// negative.
float rows_height(std::size_t count) { return count == 0 ? 0.0f : float(count) * ROW_PITCH - 6.0f; }

float max_scroll(std::size_t count, float visible_h) { return std::max(rows_height(count) - visible_h, 0.0f); }

// A list that has not been laid out has no size yet, and the negated test catches NaN as well. The
// computed size is scaled back to the units the rows are placed in: 1200 at an inverse factor of
// 0.5 is 600.
float list_height(const World& w, Entity list) {
    const auto* cn = w.get<ui_toolkit::ComputedNode>(list);
    if (!cn || !(cn->size.y > 0.0f)) return UNSIZED_LIST_H;
    return cn->size.y * cn->inverse_scale_factor;
}

namespace {

// Replaces a text only when it differs, so an unchanged row causes no relayout.
bool set_text_if_changed(World& w, Entity e, const std::string& text) {
    // False means that the text node is missing, not that the text was already right; the caller
    // then tries the row again.
    auto* t = w.is_alive(e) ? w.get_mut<ui_toolkit::Text>(e) : nullptr;
    if (!t) return false;
    if (t->text != text) t->text = text;
    return true;
}

// The edit is made on a copy and written back only if it differs, so callers may run it every
// frame without touching the layout.
template <typename F>
void edit_node(World& w, Entity e, F&& f) {
    const auto* n = w.get<Node>(e);
    if (!n) return;
    Node want = *n;
    f(want);
    if (!(want == *n)) *w.get_mut<Node>(e) = want;
}

// The ids in the record are known at once, but the nodes appear only when the commands are
// applied, so nothing may be written to them here.
SlotRecord spawn_slot(World& w, const ui::UiFonts& fonts, Entity rows, std::uint32_t number) {
    engine::Commands c = w.commands();
    SlotRecord r;
    Node n;
    // Out of the flow, so that a row can be placed by its world's index and the order of the slots
    // does not matter.
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.left = Val::px(0);
    n.top = Val::px(0);
    n.width = Val::percent(100);
    n.height = Val::px(ROW_H);
    n.padding = ui_toolkit::UiRect::all(Val::px(12));
    n.border = ui_toolkit::UiRect::all(Val::px(2));
    n.column_gap = Val::px(20);
    n.align_items = ui_toolkit::AlignItems::Center;
    n.display = ui_toolkit::Display::None;  // shown once a world lands on it
    r.button = ui::spawn_node({c, rows}, n);
    ui::pressable(c, r.button, fmt::format("worlds.row.{}", number), ui::Look::Row, 0);
    // This number is the slot's and stays fixed, while the world shown in it changes with
    // scrolling.
    c.entity(r.button).insert(ui_toolkit::BorderRadius::all(14)).insert(ui::Selected{0}).insert(Slot{number});
    Node pic;
    pic.width = Val::px(192);
    pic.height = Val::px(108);
    pic.flex_shrink = 0.0f;
    r.picture = spawn_world_picture(c, r.button, pic, std::nullopt);
    c.entity(r.picture).insert(ui_toolkit::BorderRadius::all(10));
    Node texts;
    texts.flex_direction = ui_toolkit::FlexDirection::Column;
    texts.row_gap = Val::px(4);
    // The texts take what the picture leaves and a name too wide for it is cut there, inside
    // the row's padding and border.
    texts.flex_grow = 1.0f;
    // Lets the column become narrower than its longest line; otherwise a long name would widen it
    // and nothing would be clipped.
    texts.min_width = Val::px(0);
    texts.overflow = ui_toolkit::Overflow::Clip;
    // Each line at its own width, not the column's: a narrow column cuts them rather than wrapping
    // them word by word down over the rows below.
    texts.align_items = ui_toolkit::AlignItems::Start;
    const Entity col = ui::spawn_node({c, r.button}, texts);
    r.name = ui::spawn_text({c, col}, "", ui::kit_font(fonts, UiFamily::Sans, 700, 22), ui::swatch::W, 0.0f, 1.3f);
    r.subtitle = ui::spawn_text({c, col}, "", ui::kit_font(fonts, UiFamily::Mono, 400, 14), ui::swatch::W80, 0.0f, 1.3f);
    r.time = ui::spawn_text({c, col}, "", ui::kit_font(fonts, UiFamily::Sans, 400, 15), ui::swatch::W80, 0.0f, 1.3f);
    // The first ten slots come in one after another; the rest appear at once.
    if (number < STAGGERED_SLOTS) c.add([e = r.button, number](World& world) { shell::stagger_in(world, e, number); });
    return r;
}

// Returns false if a node of the row is missing, possibly with part of the row already written.
// Writing it again is harmless, as unchanged values are left alone.
bool show_in_slot(World& w, const SlotRecord& r, const WorldSummary& world, std::size_t index, std::uint64_t now) {
    if (!w.is_alive(r.button) || !w.is_alive(r.picture)) return false;
    edit_node(w, r.button, [&](Node& n) {
        n.display = ui_toolkit::Display::Flex;
        n.top = Val::px(float(index) * ROW_PITCH);
    });
    bool ok = set_text_if_changed(w, r.name, world.name);
    // The call stands before `&& ok`, so the later texts are still set after an earlier one
    // failed.
    ok = set_text_if_changed(w, r.subtitle, world_subtitle(world)) && ok;
    ok = set_text_if_changed(w, r.time, relative_time(world.last_played_s, now)) && ok;
    auto* pic = w.get_mut<WorldPicture>(r.picture);
    if (!pic) return false;
    if (pic->picture != world.thumbnail) pic->picture = world.thumbnail;
    return ok;
}

}  // namespace

void sync_world_rows(World& w) {
    auto* s = w.get_resource_mut<WorldsScreen>();
    const auto* list = w.get_resource<WorldList>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!s || !list || !fonts) return;
    const float h = list_height(w, s->list);
    const std::size_t n = list->rows.size();
    const std::size_t wanted = wanted_slots(h, n);
    // Slots are added but never removed. A list that shrinks leaves some spare, and those are
    // hidden below.
    if (s->slots.size() < wanted) {
        for (auto i = static_cast<std::uint32_t>(s->slots.size()); i < wanted; ++i)
            s->slots.push_back(spawn_slot(w, *fonts, s->rows, i));
        s->rows_cache.valid = false;
        return;  // the new nodes exist from the next run
    }
    const std::size_t c = s->slots.size();
    const std::size_t first = first_world(s->scroll_y, n, c);
    const std::uint64_t thumbs = w.has_resource<Thumbs>() ? w.resource<Thumbs>().generation : 0;
    // Holds all that decides what the rows show. scroll_y itself is left out: a scroll that keeps
    // the same first row only moves the parent node, and the rows need no work.
    RowsCache now{true, s->selected, first, n, c, list->generation, thumbs};
    const RowsCache& was = s->rows_cache;
    if (was.valid && was.selected == now.selected && was.first == first && was.count == n && was.slots == c &&
        was.list_generation == now.list_generation && was.thumbs_generation == thumbs)
        return;
    // After such a change a slot may hold the same index but another name or picture, so comparing
    // indices is not enough and every row is written again.
    const bool full = !was.valid || was.slots != c || was.list_generation != now.list_generation ||
                      was.thumbs_generation != thumbs;
    // The rows are placed absolutely and add nothing to their parent's height, so it is set by
    // hand.
    edit_node(w, s->rows, [&](Node& node) { node.height = Val::px(rows_height(n)); });
    bool complete = true;
    for (std::size_t i = 0; i < c; ++i) {
        SlotRecord& r = s->slots[i];
        // With no worlds there may be no slots, and slot_world would divide by zero.
        const std::size_t world_index = c == 0 ? 0 : slot_world(i, first, c);
        // The selection belongs to a world, so its mark is worked out again for each slot when the
        // rows move.
        const std::uint8_t selected = world_index < n && s->selected == world_index ? 1 : 0;
        if (auto* sel = w.get_mut<ui::Selected>(r.button); sel && sel->value != selected) sel->value = selected;
        if (world_index < n && (!r.shown || r.index != world_index || full)) {
            // Ages are reckoned from the panel's opening, so rows filled later by scrolling agree
            // with those already shown.
            if (show_in_slot(w, r, list->rows[world_index], world_index, s->opened_at)) {
                r.shown = true;
                r.index = world_index;
            } else {
                complete = false;
            }
        } else if (world_index >= n && (r.shown || full)) {
            // Reached when there are more slots than worlds: with 3 worlds and 6 slots, slots 3 to
            // 5 are hidden.
            edit_node(w, r.button, [](Node& node) { node.display = ui_toolkit::Display::None; });
            r.shown = false;
            r.index = world_index;
        }
    }
    // If a row could not be written the old key stays, so the next run does not end early and
    // tries again.
    if (complete) s->rows_cache = now;
}

void scroll_world_list(World& w) {
    // Kept apart because the units differ: lines are multiplied by the row pitch, pixels are used
    // as they come.
    float lines = 0.0f, pixels = 0.0f;
    for (const ui_toolkit::MouseWheel& m : w.read<ui_toolkit::MouseWheel>()) {
        if (m.unit == ui_toolkit::MouseWheel::Unit::Pixel) pixels += m.amount.y;
        else lines += m.amount.y;
    }
    // A dialog over the panel takes the wheel, and so does another area under the pointer that
    // scrolls (the create form in a short window): the list behind stays where it is.
    if (const auto* dialogs = w.storage<ui::DialogRoot>(); dialogs && !dialogs->entities().empty()) {
        lines = pixels = 0.0f;
    }
    if (ui_toolkit::wheel_scrolls_ui(w)) lines = pixels = 0.0f;
    auto* s = w.get_resource_mut<WorldsScreen>();
    const auto* list = w.get_resource<WorldList>();
    if (!s || !list) return;
    const float h = list_height(w, s->list);
    // A wheel notch moves one row; positive amounts scroll towards the top.
    // Clamped every frame, so a list that shrank never stays scrolled past its end.
    const float y = std::clamp(s->scroll_y - lines * ROW_PITCH - pixels, 0.0f, max_scroll(list->rows.size(), h));
    s->scroll_y = y;
    // A negative top moves the rows up under the list's edge. On frames without scrolling the
    // value is the same and edit_node writes nothing.
    edit_node(w, s->rows, [&](Node& node) { node.top = Val::px(-y); });
}

}  // namespace client::singleplayer
