/*
 * Carries the Hotbar, KeyHints and ItemThumbs resources over to the tagged HUD entities, places
 * the key-hint pill clear of its neighbours, and loads and saves the slots. Appearance is
 * rewritten only after one of those resources changed or a tagged entity was added, while
 * placement works from the boxes the layout has computed. Restoring fills both Hotbar and
 * StoredHotbar; saving compares the two, so only a real change of the slots reaches the file.
 */
#include "client/hud/hotbar_hud.hpp"

#include <algorithm>
#include <optional>

#include "client/hud/glider.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/laid_out.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/item_thumbnails.hpp"
#include "client/shell/settings_store.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::hotbar {

namespace {

using ui_toolkit::Color;
using ui_toolkit::Display;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

// Between the key-hint pill and what it stands above.
constexpr float GAP = 12.0f;

Node tile_box(bool selected) {
    const float size = selected ? 64.0f : 52.0f;
    const float border = selected ? 2.0f : 1.0f;
    Node n;
    n.width = Val::px(size);
    n.height = Val::px(size);
    n.border = UiRect::all(Val::px(border));
    n.padding = UiRect::all(Val::px(size * 0.18f * 0.5f - border));
    return n;
}


}  // namespace

// Empty means there is no picture to show: no thumbnails yet, a block kind past the end of the
// table, an entry without an image, or an object or tool with no row.
std::optional<std::uint32_t> item_thumbnail(const shell::ItemThumbs* thumbs, const HotbarItem& item) {
    if (!thumbs) return std::nullopt;
    if (const auto* set = std::get_if<game::protocol::edit::Set>(&item))
        return set->kind < thumbs->cubes.size() ? thumbs->cubes[set->kind] : std::nullopt;
    if (const auto* obj = std::get_if<game::protocol::edit::Object>(&item))
        if (const auto* place = std::get_if<game::protocol::edit::Place>(&obj->op))
            for (const auto& row : thumbs->objects)
                if (row.kind == place->kind) return row.image;
    const auto tool = [&](std::uint8_t t) -> std::optional<std::uint32_t> {
        for (const auto& row : thumbs->tools)
            if (row.tool == t) return row.image;
        return std::nullopt;
    };
    // These numbers must agree with the tool values in the thumbnail rows.
    if (std::holds_alternative<game::protocol::edit::Ignite>(item)) return tool(0);
    if (std::holds_alternative<game::protocol::edit::Cannon>(item)) return tool(1);
    if (std::holds_alternative<game::protocol::edit::Wreck>(item)) return tool(2);
    if (std::holds_alternative<game::protocol::edit::Pour>(item)) return tool(3);
    return std::nullopt;
}

void update_hotbar_hud(engine::World& w) {
    // A tile, key or name spawned after the last resource change would otherwise keep the look it
    // was spawned with, so new entities also trigger a pass.
    const bool added = any_added<Tile>(w) || any_added<TileKey>(w) || any_added<TileName>(w);
    if (!added && !w.resource_changed<shell::ItemThumbs>() && !w.resource_changed<Hotbar>() &&
        !w.resource_changed<KeyHints>())
        return;
    const auto& bar = w.resource<Hotbar>();
    const auto* thumbs = w.get_resource<shell::ItemThumbs>();
    for (engine::Entity tile : entities_with<Tile>(w)) {
        const std::size_t slot = w.get<Tile>(tile)->index;
        // Guards the slots[slot] lookup below against a tile with an index past the last slot.
        if (slot >= SLOTS) continue;
        const bool selected = slot == bar.selected;
        Node box = tile_box(selected);
        if (const auto* now = w.get<Node>(tile)) {
            // Only the four fields that depend on selection are replaced; the rest of the tile's
            // layout stays as it is, and an equal result is not inserted again.
            Node merged = *now;
            merged.width = box.width;
            merged.height = box.height;
            merged.border = box.border;
            merged.padding = box.padding;
            if (!(merged == *now)) w.insert(tile, merged);
        }
        set_background(w, tile, selected ? Color::srgba(1, 1, 1, 0.08f) : Color::srgba(0, 0, 0, 0.38f));
        set_border_color(w, tile, selected ? Color::white() : Color::srgba(1, 1, 1, 0.25f));
        const auto image = item_thumbnail(thumbs, bar.slots[slot]);
        if (image) {
            const auto* now = w.get<ui_toolkit::ImageNode>(tile);
            if (!now || now->image != *image || !(now->color == Color::white()))
                w.insert(tile, ui_toolkit::ImageNode{*image, Color::white()});
        } else if (w.has<ui_toolkit::ImageNode>(tile)) {
            // No picture: the tile shows only its fill.
            (void)w.remove<ui_toolkit::ImageNode>(tile);
        }
    }
    const Display keys = w.resource<KeyHints>().shown ? Display::Flex : Display::None;
    for (engine::Entity key : entities_with<TileKey>(w)) set_display(w, key, keys);
    // Needs selected below SLOTS, which select_hotbar_slot keeps through its remainder and its
    // digit range.
    const std::string title = item_title(bar.slots[bar.selected]);
    for (engine::Entity name : entities_with<TileName>(w)) set_text(w, name, title);
}

void show_key_hints(engine::World& w) {
    if (!any_added<hints::HintsPill>(w) && !w.resource_changed<KeyHints>()) return;
    const Display mode = w.resource<KeyHints>().shown ? Display::Flex : Display::None;
    for (engine::Entity pill : entities_with<hints::HintsPill>(w)) set_display(w, pill, mode);
}

void place_key_hints(engine::World& w) {
    const auto* scale = w.get_resource<ui_toolkit::UiScale>();
    const auto* view = w.get_resource<ui_toolkit::UiViewport>();
    // Written as a negated comparison so that a NaN factor is turned away along with zero and
    // negative ones, before the divisions below.
    if (!scale || !view || !(scale->factor > 0.0f)) return;
    std::optional<LaidOutBox> bar;
    // Until the hotbar has been laid out there is nothing to measure against, and the pill keeps
    // its place.
    for (engine::Entity e : entities_with<HotbarPanel>(w))
        if (auto b = laid_out(w, e, scale->factor)) bar = b;
    if (!bar) return;
    // The pill is placed by its bottom, above the window's.
    const float height = view->size.y / scale->factor;
    // Where the window is too narrow (a 4:3 window, a large interface scale) for the pill to
    // stand beside the hotbar, it stands above it, so no hint slides under the slots; narrower
    // still, it stands above what shows beside the hotbar's top too.
    const float right = view->size.x / scale->factor - hints::RIGHT;
    for (engine::Entity e : entities_with<hints::HintsPill>(w)) {
        const auto* n = w.get<ui_toolkit::ComputedNode>(e);
        if (!n || !(n->size.x > 0.0f)) continue;
        const float left = right - n->size.x * n->inverse_scale_factor;
        float at = hints::BOTTOM;
        if (left < bar->right + GAP) {
            // Turns a top edge into a distance from the window's bottom. With a window 720 high
            // and the hotbar's top at 640, the pill's bottom goes to 720 - 640 + 12 = 92.
            at = height - bar->top + GAP;
            // Can only raise the pill, and only for a box whose right edge, with the gap, reaches
            // past the pill's left. The order of the calls below therefore does not matter.
            const auto above = [&](engine::Entity other) {
                if (auto b = laid_out(w, other, scale->factor); b && left < b->right + GAP)
                    at = std::max(at, height - b->top + GAP);
            };
            for (engine::Entity card : entities_with<chat::ChatPanel>(w))
                if (w.get<Node>(card)->display != Display::None) above(card);
            // The glider's and the spring boots' rows stand above the hotbar while they show.
            for (engine::Entity row : entities_with<glider::GliderRow>(w))
                for (engine::Entity part : w.children(row)) above(part);
            for (engine::Entity row : entities_with<spring_boots::BootsRow>(w))
                for (engine::Entity part : w.children(row)) above(part);
            // A hidden card keeps the box it last had.
            for (engine::Entity card : entities_with<AboveHotbar>(w))
                if (const auto* n = w.get<ui_toolkit::ComputedNode>(card); n && n->in_layout) above(card);
        }
        const Val bottom = Val::px(at);
        // Compared first, so a pill that has not moved is not written to.
        if (!(w.get<Node>(e)->bottom == bottom)) w.get_mut<Node>(e)->bottom = bottom;
    }
}

// The smallest top a card can have and still leave room for the pill between it and the status
// pill; empty when no laid-out pill reaches over the card. With the status pill ending at 40 and a
// key-hint pill 30 tall, and pill::TOP no more than 52, the result is 52 + 30 + 12 = 94: the pill
// then spans 52 to 82, with a gap of 12 on both sides.
std::optional<float> top_under_key_hints(const engine::World& w, engine::Entity card) {
    const auto* scale = w.get_resource<ui_toolkit::UiScale>();
    const auto* view = w.get_resource<ui_toolkit::UiViewport>();
    if (!scale || !view || !(scale->factor > 0.0f)) return std::nullopt;
    const auto box = laid_out(w, card, scale->factor);
    if (!box) return std::nullopt;
    const float right = view->size.x / scale->factor - hints::RIGHT;
    for (engine::Entity e : entities_with<hints::HintsPill>(w)) {
        const auto* n = w.get<ui_toolkit::ComputedNode>(e);
        if (!n || !n->in_layout || !(n->size.x > 0.0f)) continue;
        const glm::vec2 size = n->size * n->inverse_scale_factor;
        // As place_key_hints judges it: only a pill that reaches over the card stands above it.
        if (right - size.x >= box->right + GAP) continue;
        // The status pill shares the pill's right edge at the window's top.
        float top = pill::TOP;
        for (engine::Entity s : entities_with<pill::StatusPill>(w))
            if (const auto b = laid_out(w, s, scale->factor)) top = std::max(top, b->bottom + GAP);
        return top + size.y + GAP;
    }
    return std::nullopt;
}

void HotbarSlotCue::operator()(engine::World& w) {
    if (!w.resource_changed<Hotbar>()) return;
    const std::size_t now = w.resource<Hotbar>().selected;
    // The first cue value is the click.
    if (last && *last != now) w.send(ui::UiCue{0});
    last = now;
}

void restore_hotbar(engine::World& w) {
    const auto* file = w.get_resource<shell::SettingsFile>();
    if (!file || !file->path || file->unreadable) return;
    const std::vector<std::filesystem::path> candidates{*file->path};
    const shell::SettingsRead read = shell::read_settings_file(candidates);
    const shell::SettingsDoc* doc = shell::newest_settings_doc(read.documents);
    if (!doc) return;
    std::vector<std::string> notes;
    const auto slots = read_hotbar_section(doc->object, &notes);
    for (const std::string& note : notes) engine::log::warn(shell::SETTINGS_LOG, "{}", note);
    // Both copies are set, or save_hotbar would take the restored slots for a change. An unknown
    // name in the file is thus left there until some slot differs from what was restored.
    w.resource_mut<StoredHotbar>().slots = slots;
    w.resource_mut<Hotbar>().slots = slots;
}

void save_hotbar(engine::World& w) {
    if (!w.resource_changed<Hotbar>()) return;
    const auto& bar = w.resource<Hotbar>();
    auto& stored = w.resource_mut<StoredHotbar>();
    // Moving the selection changes Hotbar too, but only the slots are stored, so that writes
    // nothing.
    if (stored.slots == bar.slots) return;
    // Recorded before the write: after a failed one, the next attempt waits until the slots change
    // again.
    stored.slots = bar.slots;
    const auto* file = w.get_resource<shell::SettingsFile>();
    if (!file || !file->path) return;
    shell::LoadedSettings loaded;
    loaded.files = std::vector<std::filesystem::path>{*file->path};
    if (auto saved = shell::save_section(loaded, "hotbar", hotbar_section(bar.slots)); !saved)
        engine::log::warn("client::hud", "cannot save the hotbar ({})", saved.error().message);
}

}  // namespace client::hud::hotbar
