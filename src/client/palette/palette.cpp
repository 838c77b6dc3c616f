/*
 * Shows an overlay in which the player filters a catalogue of items by text and category, reads
 * about one and puts it into the selected hotbar slot. The Palette resource carries the query, the
 * category, the hovered item and the cursor to restore, while being open is nothing but
 * KIND_PALETTE standing in ui::Overlays. The panel is built once under a HUD root and from then on
 * hidden and shown, never rebuilt to filter. The Update systems run as one chain, so that a toggle
 * or a pick reaches visibility, marks and detail text in the same pass. The search is applied
 * later, in PostUpdate, and leaves behind a copy of the field from which the next frame decides
 * whether an E is a letter or closes the panel.
 */
#include "client/palette/palette.hpp"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "client/hud/hotbar_hud.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/play/overlays.hpp"
#include "client/shell/block_facts.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/item_thumbnails.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/state.hpp"
#include "game/objects/object_kinds.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_layout.hpp"
#include "ui_toolkit/ui_layout.hpp"
#include "voxel_core/blocks.hpp"

namespace client::palette {

using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;
namespace edit = game::protocol::edit;

namespace {

// DETAIL_W is the sum of what spawn_detail puts side by side: the 340 px picture, 28 px of left
// padding and the 1 px line, 340 + 28 + 1 = 369. Change one of them and the sum has to follow.
constexpr float PANEL_W = 1520.0f, PANEL_PAD = 28.0f, PANEL_BORDER = 1.0f, PANEL_GAP = 28.0f, DETAIL_W = 369.0f;
constexpr float GRID_GAP = 12.0f, TILE_PAD = 3.0f, TILE_BORDER = 2.0f;

constexpr Color DIM = Color::srgb_u8(255, 255, 255, 0.8f);
constexpr Color CARD = Color::srgb_u8(14, 18, 26, 0.78f);
constexpr Color LINE = Color::srgb_u8(255, 255, 255, 0.2f);

// Being open is membership in the overlay list, so another system closes the palette just by
// taking the kind out. Without an Overlays resource it counts as closed.
bool palette_open(const World& w) {
    const auto* o = w.get_resource<ui::Overlays>();
    return o && std::find(o->kinds.begin(), o->kinds.end(), KIND_PALETTE) != o->kinds.end();
}

using hud::screen_playing;

using Grab = ui_toolkit::CursorGrab;

// Compares first and writes only when the cursor is still grabbed or hidden. Without a CursorGrab
// resource nothing happens.
void free_cursor(World& w) {
    if (auto* g = w.get_resource<Grab>(); g && (g->mode != Grab::Mode::None || !g->visible))
        w.resource_mut<Grab>() = Grab{Grab::Mode::None, true};
}

void lock_cursor(World& w) {
    if (w.has_resource<Grab>()) w.resource_mut<Grab>() = Grab{Grab::Mode::Locked, false};
}

// Whatever mode is not None counts as grabbed. toggle_palette has to ask this before free_cursor,
// which sets the mode to None.
bool cursor_grabbed(const World& w) {
    const auto* g = w.get_resource<Grab>();
    return g && g->mode != Grab::Mode::None;
}

// Gives the search input only when exactly one exists. Before the panel is built, or with two
// panels at once, the answer is none, and callers then go on as if there were no search.
Entity search_node(World& w) {
    const auto all = hud::entities_with<SearchText>(w);
    return all.size() == 1 ? all.front() : Entity::none();
}

// None stands both for nothing focused and for no focus resource. A caller comparing this with
// search_node must first rule out a none there, or two nones would pass for a focused search.
Entity focused(const World& w) {
    const auto* f = w.get_resource<ui_toolkit::InputFocus>();
    return f ? f->entity : Entity::none();
}

// The search field as the last frame left it, before this frame's edits: the field itself is
// read after them.
struct SearchAsLeft {
    // The text in the case it was typed, without an input method's unfinished part. The lowered
    // form goes to Palette::search instead.
    std::string text;
    // Kept beside the text because an insert or delete acts where the caret or selection stood, so
    // a replay from the text alone could go wrong. Both ends are clamped to the text's length.
    ui_toolkit::Selection selection;
};

// Whether the search holds text as this frame's first E is struck: a slow frame can carry
// letters typed into the empty search and then an E, or the deletes that empty it and then an
// E, where the field already holds the frame's edits and the query still the last frame's text.
// The frame's text and keys up to the E are played on a copy of the field as the last frame left
// it, so a letter deleted again leaves it empty.
bool holds_text_at_e(World& w, Entity search, std::string_view query) {
    const auto* field = w.get<ui_toolkit::EditableText>(search);
    // With no editable field there is no text to protect, and the E may close the palette.
    if (field == nullptr) return false;
    ui_toolkit::EditableText copy;
    if (const auto* left = w.get<SearchAsLeft>(search)) {
        copy.text = left->text;
        copy.selection = left->selection;
    } else if (!query.empty()) {
        // Not seen at a frame's end yet: only a query tells it held text.
        return true;
    }
    const auto keys = w.read<ui_toolkit::KeyboardInput>();
    const auto texts = w.read<ui_toolkit::TextInput>();
    // The running number of keys[0], so that keys can be compared with first_key and keys_before,
    // which count on the same scale. With an end cursor of 120 and three keys read, first is 117
    // and the keys are 117, 118 and 119.
    const std::uint64_t first = w.resource<engine::Messages<ui_toolkit::KeyboardInput>>().end_cursor() - keys.size();
    // Read only now and then, so the reads may reach back frames: the frame's keys start where
    // the focus keys last began.
    const auto* targets = w.get_resource<ui_toolkit::KeyTargets>();
    const std::uint64_t from = targets ? std::max(first, targets->first_key) : first;
    // The copy must refuse what the field refuses: a digit struck just before the E never enters
    // the search, so it must not count as text here either.
    copy.filter = field->filter;
    // The clipboard is read for a paste but never written: a cut only empties the copy.
    std::optional<ui_toolkit::Clipboard> clipboard;
    if (const auto* c = w.get_resource<ui_toolkit::Clipboard>()) {
        clipboard = *c;
        clipboard->set = [](const std::string&) { return true; };
    }
    std::vector<ui_toolkit::TextEdit> edits;
    std::size_t next_text = 0;
    // A Ctrl shortcut's letter is not typed, as the field itself leaves it.
    bool shortcut = false;
    // Walks the keys in order and gathers edits without applying them; they are played on the copy
    // only once a fresh E turns up.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Merges the two message streams: a text belongs before key first + i when at most that
        // many keys preceded it. Say A is key 117 and its text has keys_before 118: it is passed
        // over at key 117 and taken at key 118, before that key is tested. If key 118 is the E,
        // its own text has keys_before 119 and stays out. Texts from before the frame's start are
        // stepped over without an edit.
        for (; next_text < texts.size() && texts[next_text].keys_before <= first + i; ++next_text)
            if (texts[next_text].keys_before >= from && !shortcut) edits.push_back(ui_toolkit::edit::Insert{texts[next_text].text});
        const ui_toolkit::KeyboardInput& k = keys[i];
        if (first + i < from || !k.pressed) continue;
        // A held E's repeats do not count as a strike and go on to key_edits like other keys. The
        // answer is fixed at the first fresh E, so whatever follows it in the frame has no say.
        if (!k.repeat && ui_toolkit::key_at_place(k).value == SDLK_e) {
            for (const ui_toolkit::TextEdit& e : edits) (void)ui_toolkit::apply_edit(copy, e, clipboard ? &*clipboard : nullptr);
            return !copy.text.empty();
        }
        // Ctrl with Alt is left as typing, since AltGr can arrive as both. The keycode range from
        // SDLK_LCTRL to SDLK_RGUI holds the modifier keys themselves, so pressing Ctrl alone does
        // not start a shortcut. A repeat keeps the answer of the press before it.
        if (!k.repeat)
            shortcut = (k.modifiers & KMOD_CTRL) != 0 && (k.modifiers & KMOD_ALT) == 0 &&
                       (k.keycode < SDLK_LCTRL || k.keycode > SDLK_RGUI);
        // Key edits go into the same list as the inserts, which keeps typing and deleting in the
        // order they happened: A, Backspace, E ends with an empty copy.
        ui_toolkit::key_edits(k, edits);
    }
    // No fresh E was found among the frame's keys, which reads as an empty search, and
    // toggle_palette goes on to close.
    return false;
}

Entity text_node(ui::Parent p, const ui::UiFonts& f, std::string text, std::uint16_t weight, float size, Color color,
                 std::optional<float> line_height = std::nullopt) {
    return ui::spawn_text(p, std::move(text), ui::kit_font(f, UiFamily::Sans, weight, size), color, 0.0f, line_height);
}

// The mark given here is just the starting one; apply_palette_search moves it when the category
// changes.
void spawn_pill(ui::Parent p, const ui::UiFonts& f, const PillRow& row, bool selected) {
    Node n;
    n.height = Val::px(44);
    n.padding = UiRect::axes(Val::px(18), Val::px(0));
    n.border = UiRect::all(Val::px(1));
    n.align_items = ui_toolkit::AlignItems::Center;
    const Entity pill = ui::spawn_node(p, n);
    ui::pressable(p.commands, pill, row.id, ui::Look::Choice, 3);
    p.commands.entity(pill).insert(ui::Selected{std::uint8_t(selected ? 1 : 0)});
    // Half of the 44 px height, which makes the pill's ends full half circles.
    p.commands.entity(pill).insert(ui_toolkit::BorderRadius::all(22));
    p.commands.entity(pill).insert(PalettePill{row.category});
    text_node({p.commands, pill}, f, std::string(row.text), 600, 16.0f, Color::white());
}

// A tile holds a thumb, and the thumb holds the caption. The tile starts unmarked, and
// mark_held_tiles sets the held one when it sees new tiles.
void spawn_tile(ui::Parent p, const ui::UiFonts& f, const hud::hotbar::CatalogRow& row) {
    Node n;
    n.padding = UiRect::all(Val::px(TILE_PAD));
    n.border = UiRect::all(Val::px(TILE_BORDER));
    const Entity tile = ui::spawn_node(p, n);
    ui::pressable(p.commands, tile, hud::hotbar::palette_item_id(row.item), ui::Look::Choice, 5);
    p.commands.entity(tile).insert(ui::Selected{0});
    // The thumb's radius of 12 plus TILE_PAD 3 and TILE_BORDER 2 gives 17, so the inner and outer
    // corners share a centre.
    p.commands.entity(tile).insert(ui_toolkit::BorderRadius::all(17));
    const std::string title = hud::hotbar::item_title(row.item);
    // The title is lowered once, here, by the same function that lowers the query; tile_shown
    // compares bytes and relies on both being folded alike.
    p.commands.entity(tile).insert(PaletteTile{search_lower(title), row.item, row.category});
    Node tn;
    // Square by its own width: a panel narrower than PANEL_W (a 4:3 window's) narrows the
    // grid's columns, and a fixed height would squash the pictures.
    tn.width = Val::percent(100);
    tn.aspect_ratio = 1.0f;
    tn.border = UiRect::all(Val::px(1));
    tn.overflow = ui_toolkit::Overflow::Clip;
    // The thumb has to stay the tile's first child: update_tile_thumbs looks at no other, and
    // skips the tile if that one carries no Thumb.
    const Entity thumb = ui::spawn_node({p.commands, tile}, tn);
    p.commands.entity(thumb).insert(Thumb{});
    p.commands.entity(thumb).insert(ui_toolkit::BorderRadius::all(12));
    p.commands.entity(thumb).insert(ui_toolkit::BorderColor::all(Color::srgb_u8(255, 255, 255, 0.25f)));
    // The thumb and the caption are left out of picking, so that hover and clicks land on the
    // tile, which carries the item.
    p.commands.entity(thumb).insert(ui_toolkit::Pickable::ignore());
    Node bar;
    // Laid over the foot of the picture, outside the flow, so that a long title cannot change the
    // thumb's size.
    bar.position_type = ui_toolkit::PositionType::Absolute;
    bar.left = Val::px(0);
    bar.bottom = Val::px(0);
    bar.padding = UiRect::axes(Val::px(6), Val::px(4));
    bar.justify_content = ui_toolkit::JustifyContent::Center;
    bar.align_items = ui_toolkit::AlignItems::Center;
    const Entity caption = ui::spawn_node({p.commands, thumb}, bar);
    p.commands.entity(caption).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.62f)});
    p.commands.entity(caption).insert(ui_toolkit::Pickable::ignore());
    text_node({p.commands, caption}, f, title, 600, 14.0f, Color::white(), 1.3f);
}

// Spawns the column with empty texts and no picture. ShowItemDetail finds the nodes by their
// Detail kind and row and fills them, so a new node needs a Detail or DetailArt to be reached.
void spawn_detail(ui::Parent p, const ui::UiFonts& f) {
    Node n;
    n.width = Val::px(DETAIL_W);
    n.padding.left = Val::px(28);
    n.border.left = Val::px(1);
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.row_gap = Val::px(16);
    // The column keeps its full width, so in a narrow window it is the grid beside it that gives
    // way.
    n.flex_shrink = 0.0f;
    const Entity col = ui::spawn_node(p, n);
    p.commands.entity(col).insert(ui::UiId{"palette.detail"});
    p.commands.entity(col).insert(ui_toolkit::BorderColor::all(LINE));
    Node an;
    an.width = Val::px(340);
    an.height = Val::px(240);
    // Leaves a square for the picture: 340 - 2 × 59 - 2 × 1 = 220 across and 240 - 2 × 9 - 2 × 1 =
    // 220 down.
    an.padding = UiRect::axes(Val::px(59), Val::px(9));
    an.border = UiRect::all(Val::px(1));
    const Entity art = ui::spawn_node({p.commands, col}, an);
    p.commands.entity(art).insert(ui::UiId{"palette.preview"});
    p.commands.entity(art).insert(DetailArt{});
    p.commands.entity(art).insert(ui_toolkit::BorderRadius::all(12));
    p.commands.entity(art).insert(ui_toolkit::BorderColor::all(LINE));
    const Entity name = text_node({p.commands, col}, f, {}, 700, 30.0f, Color::white());
    p.commands.entity(name).insert(ui::UiId{"palette.name"});
    p.commands.entity(name).insert(Detail{Detail::Kind::Title, 0});
    const Entity desc = text_node({p.commands, col}, f, {}, 400, 15.0f, DIM, 1.5f);
    p.commands.entity(desc).insert(Detail{Detail::Kind::Description, 0});
    Node gn;
    gn.display = ui_toolkit::Display::Grid;
    gn.grid_template_columns = {ui_toolkit::GridTrack::fr(1), ui_toolkit::GridTrack::fr(1)};
    gn.row_gap = Val::px(8);
    const Entity grid = ui::spawn_node({p.commands, col}, gn);
    // Label and value are spawned in turn, so the two-column grid puts a pair on one line. The
    // number of pairs is fixed; an item with fewer rows has the rest hidden. A tool fills one, a
    // placeable object three and a block four.
    for (std::uint8_t i = 0; i < DETAIL_ROWS; ++i) {
        const Entity l = ui::spawn_text({p.commands, grid}, {}, ui::kit_font(f, UiFamily::Mono, 400, 15.0f), DIM);
        p.commands.entity(l).insert(Detail{Detail::Kind::Label, i});
        const Entity v =
            ui::spawn_text({p.commands, grid}, {}, ui::kit_font(f, UiFamily::Mono, 400, 15.0f), Color::white());
        p.commands.entity(v).insert(Detail{Detail::Kind::Value, i});
    }
    // An empty node that takes the spare height and so pushes the hint to the column's foot.
    Node spacer;
    spacer.flex_grow = 1.0f;
    ui::spawn_node({p.commands, col}, spacer);
    const Entity hint = text_node({p.commands, col}, f, std::string(HINT), 400, 14.0f, DIM, 1.5f);
    p.commands.entity(hint).insert(ui::UiId{"palette.hint"});
}

// Queues the whole panel under the anchor. Palette is read just for the starting search text and
// category; later changes reach the nodes through apply_palette_search.
void build_tree(engine::Commands& c, const ui::UiFonts& f, Entity anchor, const Palette& palette) {
    Node rn;
    rn.position_type = ui_toolkit::PositionType::Absolute;
    rn.width = Val::percent(100);
    rn.height = Val::percent(100);
    rn.display = ui_toolkit::Display::None;
    rn.justify_content = ui_toolkit::JustifyContent::Center;
    rn.padding.top = Val::px(90);
    rn.padding.bottom = Val::px(16);
    const Entity root = ui::spawn_node({c, anchor}, rn);
    c.entity(root).insert(PaletteRoot{});
    c.entity(root).insert(ui::LayoutOverlay{});
    // Has to start as Hidden: sync_palette_visibility knows an opening by finding this value, and
    // plays the tween and focuses the search only then.
    c.entity(root).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    c.entity(root).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.55f)});
    c.entity(root).insert(ui_toolkit::ZIndex{10});

    // Centred by the root rather than by a fixed offset from the middle, so that in a window
    // narrower than the panel it shrinks to the window's width instead of running off both sides;
    // in one shorter than the panel (a 150 % interface) it ends above the window's foot, where the
    // grid still scrolls to its last row, instead of running under it. 90 px under the top either way.
    Node pn;
    pn.width = Val::px(PANEL_W);
    // Lifts the automatic minimum a flex item takes from its content, without which the panel
    // would not shrink below its tiles and detail column.
    pn.min_width = Val::px(0);
    pn.height = Val::px(760);
    // The full height here is the root's less its paddings of 90 and 16. A root 1080 px high
    // leaves 974, and the panel keeps its 760; one 720 px high leaves 614, and the panel is cut to
    // that.
    pn.max_height = Val::percent(100);
    pn.padding = UiRect::all(Val::px(PANEL_PAD));
    pn.border = UiRect::all(Val::px(PANEL_BORDER));
    pn.column_gap = Val::px(PANEL_GAP);
    const Entity panel = ui::spawn_node({c, root}, pn);
    c.entity(panel).insert(ui::UiId{"palette.panel"});
    c.entity(panel).insert(ui_toolkit::BorderRadius::all(22));
    c.entity(panel).insert(ui_toolkit::BackgroundColor{CARD});
    c.entity(panel).insert(ui_toolkit::BorderColor::all(LINE));

    Node bn;
    bn.flex_direction = ui_toolkit::FlexDirection::Column;
    bn.flex_grow = 1.0f;
    bn.row_gap = Val::px(18);
    const Entity body = ui::spawn_node({c, panel}, bn);
    Node hn;
    hn.align_items = ui_toolkit::AlignItems::Center;
    hn.column_gap = Val::px(16);
    const Entity header = ui::spawn_node({c, body}, hn);
    const ui::CaptionSpan title = ui::caps_text(f, "Blocks", 28, 800);
    ui::spawn_text({c, header}, title.text, title.font, Color::white(), title.spacing.px);
    const Entity field = ui::text_field({c, header}, f, "palette.search", palette.search, 420, SEARCH_CAP);
    // The input is a child of the field and is not there to look up until the queued commands run,
    // so its changes are queued behind them. Should the field have no child, SearchText is never
    // set and search_node goes on answering none.
    c.add([field](World& w) {
        const auto kids = w.children(field);
        if (kids.empty()) return;
        const Entity input = kids.front();
        w.insert(input, SearchText{});
        if (auto* ed = w.get_mut<ui_toolkit::EditableText>(input)) ed->filter = search_accepts;
        if (auto* n = w.get_mut<Node>(input)) n->margin.left = Val::px(30);
        // The field takes the header's width beside the title.
        if (auto* n = w.get_mut<Node>(field)) {
            n->width = Val::automatic();
            n->flex_grow = 1.0f;
        }
    });
    Node ph;
    ph.position_type = ui_toolkit::PositionType::Absolute;
    ph.left = Val::px(44);
    ph.top = Val::px(0);
    ph.height = Val::percent(100);
    ph.align_items = ui_toolkit::AlignItems::Center;
    const Entity placeholder = ui::spawn_node({c, field}, ph);
    c.entity(placeholder).insert(Placeholder{});
    c.entity(placeholder).insert(ui_toolkit::Pickable::ignore());
    text_node({c, placeholder}, f, std::string(PLACEHOLDER), 400, 16.0f, DIM);

    Node pills_n;
    pills_n.column_gap = Val::px(8);
    const Entity pills = ui::spawn_node({c, body}, pills_n);
    for (const PillRow& row : PILLS) spawn_pill({c, pills}, f, row, row.category == palette.category);

    Node gn;
    gn.display = ui_toolkit::Display::Grid;
    gn.flex_grow = 1.0f;
    // At full width the grid gets 1520 - 2 × 28 - 2 × 1 - 28 - 369 = 1065 px. Seven gaps of 12
    // leave 981, so a tile is about 122 px wide.
    gn.grid_template_columns.assign(8, ui_toolkit::GridTrack::fr(1));
    gn.row_gap = gn.column_gap = Val::px(GRID_GAP);
    gn.align_items = ui_toolkit::AlignItems::Start;
    // Four rows of square tiles fit; "All" has six, so the wheel over the tiles scrolls them.
    gn.overflow = ui_toolkit::Overflow::Clip;
    const Entity grid = ui::spawn_node({c, body}, gn);
    // The grid clips what overflows, and this holds how far its rows have been scrolled.
    c.entity(grid).insert(ui_toolkit::ScrollPosition{});
    // The whole catalogue is spawned in its own order, whatever the search says; filtering hides
    // tiles and keeps that order.
    for (const auto& row : hud::hotbar::hotbar_catalog()) spawn_tile({c, grid}, f, row);
    spawn_detail({c, panel}, f);
}

std::optional<std::uint32_t> tile_picture(const shell::ItemThumbs* thumbs, const HotbarItem& item) {
    return hud::hotbar::item_thumbnail(thumbs, item);
}

// The toolkit still draws a node with display none where it last stood: a filtered node is
// hidden as well.
void show_node(World& w, Entity e, bool shown) {
    hud::set_display(w, e, shown ? ui_toolkit::Display::Flex : ui_toolkit::Display::None);
    // Inherited rather than a forced visible, so that a tile that passes the filter still
    // disappears with a closed panel's root.
    hud::set_visibility(w, e, shown ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden);
}

// Touches the node only when the picture differs. With no image the component is taken off, so the
// picture of an earlier item does not linger.
void set_image(World& w, Entity e, std::optional<std::uint32_t> image) {
    if (image) {
        const auto* now = w.get<ui_toolkit::ImageNode>(e);
        if (!now || now->image != *image) w.insert(e, ui_toolkit::ImageNode{*image, Color::white()});
    } else if (w.has<ui_toolkit::ImageNode>(e)) {
        (void)w.remove<ui_toolkit::ImageNode>(e);
    }
}

// Rounds to whole kilograms and groups the digits with non-breaking spaces, so that a number does
// not break across lines. The test before the cast matters, since converting a negative double to
// an unsigned integer is undefined; -3 and NaN both come out as 0 kg.
std::string grouped_mass(float density) {
    std::string s;
    const double kg = std::round(double(density));
    ui::format_grouped_number(s, kg > 0.0 ? static_cast<std::uint64_t>(kg) : 0u, "\u00a0");
    return s + " kg";
}

}  // namespace

// Refuses control characters (below 32, and 127 to 159) and the digits 0 to 9. A space, which is
// 32, and accented letters pass.
bool search_accepts(char32_t c) {
    if (c < 32 || (c >= 127 && c <= 159)) return false;
    return !(c >= '0' && c <= '9');
}

// Folds case for comparing, one UTF-8 sequence at a time. ASCII capitals are shifted directly, and
// lead bytes from 0xC3 up go to the toolkit; what lies between has no capitals and is copied as it
// is. É, the bytes C3 89, takes the toolkit's way.
std::string search_lower(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // At least one byte is taken even if the length comes back as 0, or the loop would never
        // end on a malformed byte.
        const std::size_t n = std::max<std::size_t>(1, base::utf8_sequence_length(text, at));
        const std::string_view ch = text.substr(at, n);
        const auto b = static_cast<unsigned char>(ch[0]);
        if (b >= 'A' && b <= 'Z') out.push_back(static_cast<char>(b - 'A' + 'a'));
        else if (b < 0xC3) out.append(ch);  // below U+00C0
        else out += ui_toolkit::text::to_lower(ch);
        at += n;
    }
    return out;
}

// The query must already have been through search_lower. It may match anywhere in the title, so
// "one" finds "stone", and an empty query matches whatever the category lets through. No category
// means no limit by category.
bool tile_shown(const PaletteTile& tile, std::string_view query, const std::optional<PaletteCategory>& category) {
    if (category && *category != tile.category) return false;
    return tile.key.find(query) != std::string::npos;
}

// Builds the texts for one item from its variant. A variant with no branch here keeps its title
// and has neither description nor rows.
ItemDetail item_detail(const HotbarItem& item) {
    ItemDetail d;
    d.title = hud::hotbar::item_title(item);
    const auto tool = [&](std::string_view description) {
        d.description = std::string(description);
        d.rows = {{"Type", "Tool"}};
    };
    if (const auto* set = std::get_if<edit::Set>(&item)) {
        // May be null for an unknown kind; the block is then described as solid and its mass is
        // taken from block_facts.
        const voxel_core::BlockDef* def = voxel_core::block_def(set->kind);
        const bool loose = def && def->loose;
        d.description = loose ? "Loose: falls straight down when nothing is under it."
                              : "Solid: holds its shape while it connects to the ground.";
        const shell::BlockFacts facts = shell::block_facts(set->kind, 2, 0);
        d.rows = {{"Mass", def ? grouped_mass(def->density) : facts.mass},
                  {"Friction", facts.friction},
                  {"Toughness", facts.impact},
                  {"Reach", "\u2014"}};
    } else if (std::holds_alternative<edit::Pour>(item)) {
        tool("Pours a real volume of water that flows and settles.");
    } else if (std::holds_alternative<edit::Ignite>(item)) {
        tool("Lights TNT and flammable blocks.");
    } else if (std::holds_alternative<edit::Cannon>(item)) {
        tool("Fires a heavy ball where you look.");
    } else if (std::holds_alternative<edit::Wreck>(item)) {
        tool("Swings into structures from an anchor block.");
    } else if (const auto* obj = std::get_if<edit::Object>(&item)) {
        const auto* place = std::get_if<edit::Place>(&obj->op);
        const auto kinds = game::objects::object_kinds();
        // The kind is an index into the table and is checked before use. An operation other than
        // placing, or a kind past the table's end, gets the general description and no rows.
        if (place && place->kind < kinds.size()) {
            const auto& size = kinds[place->kind].size;
            d.description = place->kind == 3
                                ? "Left-click places; right-click removes. G opens or closes; R rotates the preview."
                                : "Left-click places; right-click removes. G uses; R rotates the preview.";
            d.rows = {{"Type", "World object"},
                      {"Size", fmt::format("{} \u00d7 {} \u00d7 {} m", size[0], size[1], size[2])},
                      {"Rotate", "R before placement"}};
        } else {
            d.description = "Left-click places; right-click removes. G uses; R rotates the preview.";
        }
    }
    return d;
}

// Opens on a request or on E, and closes on E alone. A frame does one or the other: the opening
// branch returns before the closing test, so the E that opened the palette cannot close it again.
void toggle_palette(World& w) {
    bool requested = false;
    if (const auto* r = w.get_resource<ui::UiOpenRequest>(); r && *r == ui::UiOpenRequest::Palette) {
        // Taken off even when the palette is already open, so that a request made then is spent
        // and does not open it again after it closes.
        w.commands().remove_resource<ui::UiOpenRequest>();
        requested = true;
    }
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const bool e_pressed = keys && keys->just_pressed.contains({SDLK_e});
    auto& palette = w.resource_mut<Palette>();
    if (!palette_open(w)) {
        const auto& kinds = w.resource<ui::Overlays>().kinds;
        // True for an empty list as well. This and the chat and admin tests hold back only the E
        // key; a request opens the palette over whatever else is showing.
        const bool passive = std::all_of(kinds.begin(), kinds.end(), play::overlay_lets_play);
        if (!requested && !(e_pressed && !play::chat_open(w) && !play::admin_open(w) && passive)) return;
        w.resource_mut<ui::Overlays>().kinds.push_back(KIND_PALETTE);
        // Must be noted before free_cursor, which would make the answer false every time. A cursor
        // that was free at opening is left free at closing.
        palette.restore_cursor_lock = cursor_grabbed(w);
        free_cursor(w);
        return;
    }
    if (!e_pressed) return;
    const Entity search = search_node(w);
    const bool field_focused = !search.is_none() && focused(w) == search;
    // In a focused search that holds text, E is a letter. With the search empty or the focus
    // elsewhere it closes the palette.
    if (field_focused && holds_text_at_e(w, search, palette.search)) return;
    std::erase(w.resource_mut<ui::Overlays>().kinds, KIND_PALETTE);
    // The E that closed it was typed into the focused, empty field too.
    if (field_focused)
        if (auto* ed = w.get_mut<ui_toolkit::EditableText>(search)) {
            ed->text.clear();
            // The old offsets would point past the end of the emptied text.
            ed->selection = {0, 0};
            ed->layout_dirty = true;
        }
    if (palette.restore_cursor_lock) {
        palette.restore_cursor_lock = false;
        lock_cursor(w);
    }
}

// Runs on every pass but builds once for a root, which HasPalette marks. A root that has no
// children yet is passed over and tried again next time.
void build_palette_panel(World& w) {
    const auto& fonts = w.resource<ui::UiFonts>();
    const auto& palette = w.resource<Palette>();
    engine::Commands c = w.commands();
    for (Entity root : hud::entities_with<ui::HudRoot>(w)) {
        if (w.has<HasPalette>(root) || w.children(root).empty()) continue;
        c.entity(root).insert(HasPalette{});
        build_tree(c, fonts, root, palette);
    }
}

void sync_palette_visibility(World& w) {
    const bool open = palette_open(w);
    for (Entity root : hud::entities_with<PaletteRoot>(w)) {
        const auto* v = w.get<ui_toolkit::VisibilityC>(root);
        // Read before the two calls below overwrite it; it tells the opening pass from later ones.
        // Without it the tween would restart and the focus jump back to the search for as long as
        // the palette is open.
        const bool was_hidden = v && v->value == ui_toolkit::Visibility::Hidden;
        hud::set_display(w, root, open ? ui_toolkit::Display::Flex : ui_toolkit::Display::None);
        hud::set_visibility(w, root, open ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden);
        if (open && was_hidden) {
            ui::appear_tween(w, root);
            // Typing goes to the search field as soon as the palette shows.
            if (const Entity s = search_node(w); !s.is_none() && w.has_resource<ui_toolkit::InputFocus>())
                w.resource_mut<ui_toolkit::InputFocus>().entity = s;
        }
    }
    // The crosshair and the chat panel give way while the palette is open and go back to their
    // parents' visibility once it is closed.
    for (Entity e : hud::entities_with<hud::crosshair::Crosshair>(w))
        hud::set_visibility(w, e, open ? ui_toolkit::Visibility::Hidden : ui_toolkit::Visibility::Inherited);
    for (Entity e : hud::entities_with<hud::chat::ChatPanel>(w))
        hud::set_visibility(w, e, open ? ui_toolkit::Visibility::Hidden : ui_toolkit::Visibility::Inherited);
    if (open) return;
    // A hidden field must not keep the keys.
    if (const Entity s = search_node(w); !s.is_none() && focused(w) == s)
        w.resource_mut<ui_toolkit::InputFocus>().entity = Entity::none();
    const auto& p = w.resource<Palette>();
    // A close through toggle_palette has already used the cursor flag. After a close by other
    // means it is dropped here without locking the cursor, so it cannot act on a later close.
    if (p.hovered || p.restore_cursor_lock) {
        auto& m = w.resource_mut<Palette>();
        m.hovered.reset();
        m.restore_cursor_lock = false;
    }
}

void track_palette_hover(World& w) {
    bool changed = false;
    w.query<const PaletteTile, const ui_toolkit::Hovered>().changed<ui_toolkit::Hovered>().each(
        [&](const PaletteTile&, const ui_toolkit::Hovered&) { changed = true; });
    // Does nothing unless some tile's hover state changed. When the palette is closed,
    // sync_palette_visibility has already cleared the hovered item.
    if (!changed || !palette_open(w)) return;
    std::optional<HotbarItem> hovered;
    // Looks through all tiles, not just the changed ones, and takes the first that is hovered.
    // With none hovered the item is cleared, and the detail column falls back to the held one.
    w.query<const PaletteTile, const ui_toolkit::Hovered>().each([&](const PaletteTile& t, const ui_toolkit::Hovered& h) {
        if (h.value && !hovered) hovered = t.item;
    });
    if (w.resource<Palette>().hovered != hovered) w.resource_mut<Palette>().hovered = hovered;
}

void mark_held_tiles(World& w) {
    // New tiles start unmarked, so they need a pass even when the hotbar has not changed.
    if (!w.resource_changed<hud::hotbar::Hotbar>() && !hud::any_added<PaletteTile>(w)) return;
    const auto& bar = w.resource<hud::hotbar::Hotbar>();
    // A selection past the end reads the last slot. on_palette_activate and ShowItemDetail clamp
    // the same way, so the slot marked, filled and described is the same one.
    const HotbarItem held = bar.slots[std::min(bar.selected, hud::hotbar::SLOTS - 1)];
    for (Entity e : hud::entities_with<PaletteTile>(w)) {
        const std::uint8_t want = w.get<PaletteTile>(e)->item == held ? 1 : 0;
        if (const auto* s = w.get<ui::Selected>(e); !s || s->value != want) w.insert(e, ui::Selected{want});
    }
}

void update_tile_thumbs(World& w) {
    // Pictures can come later than the tiles or the other way round, so either one arriving sets
    // them again.
    if (!w.resource_changed<shell::ItemThumbs>() && !hud::any_added<PaletteTile>(w)) return;
    const auto* thumbs = w.get_resource<shell::ItemThumbs>();
    for (Entity tile : hud::entities_with<PaletteTile>(w)) {
        const auto kids = w.children(tile);
        if (kids.empty() || !w.has<Thumb>(kids.front())) continue;
        set_image(w, kids.front(), tile_picture(thumbs, w.get<PaletteTile>(tile)->item));
    }
}

// A tile's item replaces whatever the selected slot held, and the palette stays open. A pill sets
// the category. Activations of other entities fall through both tests.
void on_palette_activate(World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The entity may have gone between the message being sent and being read.
        if (!w.is_alive(a.entity)) continue;
        if (const auto* tile = w.get<PaletteTile>(a.entity)) {
            const auto* bar = w.get_resource<hud::hotbar::Hotbar>();
            if (!bar) continue;
            const std::size_t s = std::min(bar->selected, hud::hotbar::SLOTS - 1);
            if (!(bar->slots[s] == tile->item)) w.resource_mut<hud::hotbar::Hotbar>().slots[s] = tile->item;
        } else if (const auto* pill = w.get<PalettePill>(a.entity)) {
            if (w.resource<Palette>().category != pill->category) w.resource_mut<Palette>().category = pill->category;
        }
    }
}

void apply_palette_search(World& w) {
    if (!w.has_resource<Palette>()) return;
    if (const Entity s = search_node(w); !s.is_none())
        if (const auto* ed = w.get<ui_toolkit::EditableText>(s)) {
            std::string text = ed->text;
            // An input method's unfinished text sits inside the field's text as a byte range. It
            // is cut out so that half-composed letters do not filter the tiles: "stoka" with the
            // range 3 to 5 becomes "sto". A range that is reversed or runs past the end is
            // ignored, as erasing from beyond the end would throw.
            if (ed->composition && ed->composition->first <= ed->composition->second &&
                ed->composition->second <= text.size())
                text.erase(ed->composition->first, ed->composition->second - ed->composition->first);
            std::string query = search_lower(text);
            if (query != w.resource<Palette>().search) w.resource_mut<Palette>().search = std::move(query);
            const auto size = static_cast<std::uint32_t>(text.size());
            // The cut may have left the caret beyond the text: in the "stoka" case a caret at 5 is
            // brought back to 3.
            const ui_toolkit::Selection at{std::min(ed->selection.anchor, size), std::min(ed->selection.focus, size)};
            const auto* left = w.get<SearchAsLeft>(s);
            if (!left || left->text != text || !(left->selection == at)) w.insert(s, SearchAsLeft{std::move(text), at});
        }
    const auto& p = w.resource<Palette>();
    // Tiles and pills are gone through again only after a change to the palette or when new tiles
    // have appeared.
    if (w.resource_changed<Palette>() || hud::any_added<PaletteTile>(w)) {
        for (Entity e : hud::entities_with<PaletteTile>(w))
            show_node(w, e, tile_shown(*w.get<PaletteTile>(e), p.search, p.category));
        for (Entity e : hud::entities_with<PalettePill>(w)) {
            const std::uint8_t want = w.get<PalettePill>(e)->category == p.category ? 1 : 0;
            if (const auto* s = w.get<ui::Selected>(e); !s || s->value != want) w.insert(e, ui::Selected{want});
        }
    }
    for (Entity e : hud::entities_with<Placeholder>(w)) show_node(w, e, p.search.empty());
}

// Describes the hovered item, or the one in the selected slot when nothing is hovered. The item
// last shown is remembered in the system itself, to skip passes in which nothing moved.
void ShowItemDetail::operator()(World& w) {
    const auto& bar = w.resource<hud::hotbar::Hotbar>();
    const auto& palette = w.resource<Palette>();
    const HotbarItem item = palette.hovered ? *palette.hovered : bar.slots[std::min(bar.selected, hud::hotbar::SLOTS - 1)];
    // Newly built nodes are empty, so they are filled even if the item is the one last shown.
    const bool nodes_new = hud::any_added<Detail>(w) || hud::any_added<DetailArt>(w);
    if (shown_ == item && !nodes_new && !w.resource_changed<shell::ItemThumbs>()) return;
    shown_ = item;
    const auto* thumbs = w.get_resource<shell::ItemThumbs>();
    for (Entity e : hud::entities_with<DetailArt>(w)) set_image(w, e, tile_picture(thumbs, item));
    const ItemDetail d = item_detail(item);
    for (Entity e : hud::entities_with<Detail>(w)) {
        const Detail& slot = *w.get<Detail>(e);
        // Rows past the item's last get an empty text and are hidden, so going from a block's four
        // rows to a tool's one leaves nothing behind.
        const bool has_row = slot.row < d.rows.size();
        switch (slot.kind) {
            case Detail::Kind::Title: hud::set_text(w, e, d.title); break;
            case Detail::Kind::Description: hud::set_text(w, e, d.description); break;
            case Detail::Kind::Label: hud::set_text(w, e, has_row ? d.rows[slot.row].label : std::string()); break;
            case Detail::Kind::Value: hud::set_text(w, e, has_row ? d.rows[slot.row].value : std::string()); break;
        }
        const bool shown = slot.kind == Detail::Kind::Title || slot.kind == Detail::Kind::Description || has_row;
        show_node(w, e, shown);
    }
}

void PalettePlugin::build(engine::App& app) const {
    using engine::system;
    // A Palette inserted before the plugin is kept, with its search and category.
    if (!app.world().has_resource<Palette>()) app.insert_resource(Palette{});
    // The order matters: picks come before marks and detail text, and the toggle before the
    // visibility sync. Running after the Escape handler lets the sync see an overlay closed by it
    // in the same frame. Only the toggle is tied to the playing screen, so a palette closed
    // elsewhere is still hidden. Without a Hotbar the chain does not run, which is why its systems
    // may read that resource unchecked.
    app.add_systems(engine::Update,
                    engine::chain(system("client::palette::on_palette_activate", on_palette_activate),
                                  system("client::palette::toggle_palette", toggle_palette)
                                      .run_if(engine::resource_exists<ui::Overlays>())
                                      .run_if([](World& w) { return screen_playing(w); }),
                                  system("client::palette::build_palette_panel", build_palette_panel)
                                      .run_if(engine::resource_exists<ui::FontsReady>()),
                                  system("client::palette::sync_palette_visibility", sync_palette_visibility),
                                  system("client::palette::track_palette_hover", track_palette_hover),
                                  system("client::palette::mark_held_tiles", mark_held_tiles),
                                  system("client::palette::update_tile_thumbs", update_tile_thumbs),
                                  system("client::palette::show_item_detail", ShowItemDetail{}))
                        .in_set(ui::UI_SET)
                        .after("client::shell::close_overlay_on_escape")
                        .run_if(engine::resource_exists<hud::hotbar::Hotbar>()));
    // Comes after Update, where toggle_palette clears the E typed into an empty search, so that
    // letter never becomes a query. It comes before layout, so filtered tiles leave no gaps in
    // this frame's grid. It is outside the chain's conditions and therefore checks for Palette
    // itself.
    app.add_systems(engine::PostUpdate, system("client::palette::apply_palette_search", apply_palette_search)
                                            .before(ui_toolkit::LAYOUT_COMPUTE));
}

}  // namespace client::palette
