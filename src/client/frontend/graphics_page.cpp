/*
 * Runs the graphics settings page: it spawns the controls from the stored settings, holds the
 * player's unsaved choice in a GraphicsDraft, and saves and applies it on request. Changed
 * controls are read into the draft by update_graphics_draft, and a changed draft is written back
 * to the controls by sync_graphics_page. That circle comes to rest because only controls that
 * differ are written. Apply and Reset arrive as activations and run as queued commands; Apply
 * saves first, then tries a live change, then a relaunch, and otherwise leaves the rest to the
 * next join.
 */
#include "client/frontend/graphics_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "client/frontend/settings_io.hpp"
#include "client/shell/relaunch.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/text_utils.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using shell::CloudWord;
using shell::PresetWord;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

struct PresetValues {
    std::uint32_t radius;
    std::uint16_t horizon;
    std::uint8_t foliage;
    CloudWord clouds;
};
// Indexed by the value of PresetWord, so the rows must stay in the order Low, Medium, High, and
// Custom has no row. Medium and High differ here in their clouds alone.
constexpr std::array<PresetValues, 3> PRESETS{{{8, 2048, 32, CloudWord::Low},
                                               {12, 4096, 64, CloudWord::Medium},
                                               {12, 4096, 64, CloudWord::High}}};

struct Card {
    std::string_view id, title, description, audience;
    PresetWord preset;
};
constexpr Card CARDS[] = {
    {"settings.preset.low", "Low", "Two shadow cascades and light ambient occlusion.", "Older and cheaper PCs", PresetWord::Low},
    {"settings.preset.medium", "Medium", "Farther view, more shadow cascades, bloom and temporal anti-aliasing.",
     "RTX 3060 class, 1080p 60 fps", PresetWord::Medium},
    {"settings.preset.high", "High", "Everything in Medium, plus light shafts and real-time flame shadows.",
     "High-end GPUs", PresetWord::High},
};

struct Option {
    std::string_view id, label;
};
constexpr Option HORIZONS[] = {{"settings.horizon.2048", "2 048 m"}, {"settings.horizon.4096", "4 096 m"}};
constexpr Option FOLIAGES[] = {{"settings.foliage.off", "Off"}, {"settings.foliage.near", "Near 32 m"}, {"settings.foliage.far", "Far 64 m"}};
// In the order of CloudWord: an option's index is cast to the word and back, so a new entry must
// take the same place in both.
constexpr Option CLOUDS[] = {{"settings.clouds.off", "Off"},
                             {"settings.clouds.low", "Low"},
                             {"settings.clouds.medium", "Medium"},
                             {"settings.clouds.high", "High"}};
// The metres behind each entry of FOLIAGES, matched by index; the two must keep the same length
// and order.
constexpr std::array<std::uint8_t, 3> FOLIAGE_M{0, 32, 64};

// The preset cards' row; its cards go one under another when a third of it cannot hold a card's
// title or badge, which are one word each and cannot wrap.
struct PresetStrip {};
// Used both to lay the cards out and, in fit_preset_strip, to work out the room left inside one. A
// card styled with other numbers would make that sum wrong.
constexpr float CARD_GAP = 16.0f, CARD_PADDING = 16.0f, CARD_BORDER = 2.0f;

// Overwrites each setting a preset covers and records it as the base, but leaves the preset word
// itself to the caller. The preset must be one of the three with a row in the table.
void take_preset(shell::GraphicsSection& s, PresetWord p) {
    const PresetValues& v = PRESETS[static_cast<std::size_t>(p)];
    s.radius = v.radius;
    s.horizon = v.horizon;
    s.foliage = v.foliage;
    s.clouds = v.clouds;
    s.waves = true;
    s.base = p;
}

std::string radius_text(std::uint32_t r) { return fmt::format("{} chunks", r); }

// Which option of a group the draft selects.
std::optional<bool> wanted(const GraphicsDraft& d, std::string_view id) {
    // An id that belongs to no control of this page ends in nullopt, not in false. That lets
    // mirror_draft leave the other selectable nodes, such as the settings tabs, as they are.
    for (const Card& c : CARDS)
        if (id == c.id) return d.settings.preset == c.preset;
    if (id == HORIZONS[0].id) return d.settings.horizon == 2048;
    if (id == HORIZONS[1].id) return d.settings.horizon == 4096;
    for (std::size_t i = 0; i < std::size(FOLIAGES); ++i)
        if (id == FOLIAGES[i].id) return d.settings.foliage == FOLIAGE_M[i];
    for (std::size_t i = 0; i < std::size(CLOUDS); ++i)
        if (id == CLOUDS[i].id) return static_cast<std::size_t>(d.settings.clouds) == i;
    if (id == "settings.waves") return d.settings.waves;
    return std::nullopt;
}

// N comes from the options array, so the items can be neither more nor fewer than the options. The
// selection is an index into them, not the setting's own value.
template <std::size_t N>
void option_row(engine::Commands& c, Entity grid, const ui::UiFonts& fonts, std::string_view label, std::string_view id,
                const Option (&options)[N], std::size_t selected, float width) {
    std::array<ui::Item, N> items;
    for (std::size_t i = 0; i < N; ++i) items[i] = {options[i].id, options[i].label};
    ui::choices({c, control_row(c, grid, fonts, label)}, fonts, id, items, selected, width, 36);
}

}  // namespace

// A named preset outranks the single values stored beside it: a section that says Low with a
// radius of 12 opens with 8. A Custom section keeps its values, and its stored base becomes the
// preset that Reset goes back to.
GraphicsDraft draft_of(const shell::GraphicsSection& stored) {
    GraphicsDraft d;
    d.settings = stored;
    if (stored.preset != PresetWord::Custom) take_preset(d.settings, stored.preset);
    d.reference = d.settings.base;
    return d;
}

// Lays the reference preset over a copy of the settings and sees whether anything moved. With
// Medium as the reference, foliage at 32 m gives Custom, and putting it back to 64 m gives Medium
// again. Only the reference is compared: Medium with its clouds set to High has the same values as
// High but is still Custom. The waves must be on, as each preset turns them on.
void recompute_preset(GraphicsDraft& d) {
    shell::GraphicsSection ref = d.settings;
    take_preset(ref, d.reference);
    const bool same = ref.radius == d.settings.radius && ref.horizon == d.settings.horizon &&
                      ref.foliage == d.settings.foliage && ref.clouds == d.settings.clouds && d.settings.waves &&
                      d.settings.base == d.reference;
    d.settings.preset = same ? d.reference : PresetWord::Custom;
}

std::string_view preset_note(PresetWord p) {
    switch (p) {
        case PresetWord::Low: return "Low keeps the full physics simulation; only visuals are reduced.";
        case PresetWord::Medium: return "Medium is a good balance for laptops and mid-range desktops.";
        case PresetWord::High: return "High is for high-end GPUs.";
        case PresetWord::Custom: break;
    }
    return "Custom: your own mix of the settings below.";
}

// A kit button of the kit's height whose caption is set in the display face's capitals.
void action_button(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, ui::ButtonSpec spec, std::string_view caption,
                   float padding, std::int8_t size, std::uint16_t weight) {
    const Entity b = ui::text_button({c, parent}, fonts, spec, caption, {56, padding, size, weight}, false);
    // The button's text child is spawned through the queue and is not there yet, so the capitals
    // are set by a command queued behind it. By then the button may be gone again, hence the check
    // that it is alive.
    c.add([b, caps = ui::caps_text(fonts, caption, size, weight)](engine::World& w) {
        if (!w.is_alive(b)) return;
        for (const Entity t : w.children(b)) {
            if (!w.has<ui_toolkit::Text>(t)) continue;
            w.insert(t, ui_toolkit::Text{caps.text});
            w.insert(t, caps.font);
            w.insert(t, caps.spacing);
        }
    });
}

void spawn_graphics_page(engine::Commands& c, Entity pane, const SettingsPageContext& ctx) {
    const auto* section = ctx.settings.find("graphics");
    // Settings without a graphics section are read as an empty object, so the reader fills in the
    // values.
    const GraphicsDraft d = draft_of(shell::read_graphics_settings(section ? *section : base::json::Value::object()));
    // The same draft goes into the world and into the controls below, so they agree from the start
    // and nothing reads as a choice of the player.
    c.insert_resource(d);
    Node rn;
    rn.flex_direction = ui_toolkit::FlexDirection::Column;
    rn.row_gap = Val::px(20);
    rn.min_height = Val::percent(100);  // so the actions can sit at the pane's foot
    rn.flex_shrink = 0.0f;              // and taller than the pane it scrolls in it
    const Entity root = ui::spawn_node({c, pane}, rn);
    c.entity(root).insert(ui::UiId{"settings.graphics"});
    ui::CaptionSpan head = ui::caps_text(ctx.fonts, "Quality preset", 24, 600);
    ui::spawn_text({c, root}, std::move(head.text), head.font, Color::white(), head.spacing.px, 1.574f);
    // The three cards share the row, each a third of it less the gaps; their text sets the height.
    Node sn;
    sn.column_gap = Val::px(CARD_GAP);
    const Entity strip = ui::spawn_node({c, root}, sn);
    c.entity(strip).insert(ui::UiId{"settings.presets"});
    c.entity(strip).insert(PresetStrip{});
    for (const Card& card : CARDS) {
        Node n;
        // Growing from a basis of zero gives the cards equal widths whatever their texts: a strip
        // 932 wide less two gaps of 16 makes three cards of 300. The minimum of zero lets a card
        // become narrower than its content, where the default would hold it open.
        n.flex_grow = 1.0f;
        n.flex_basis = Val::px(0);
        n.min_width = Val::px(0);
        n.flex_direction = ui_toolkit::FlexDirection::Column;
        n.align_items = ui_toolkit::AlignItems::Start;
        n.row_gap = Val::px(8);
        n.padding = ui_toolkit::UiRect::all(Val::px(CARD_PADDING));
        n.border = ui_toolkit::UiRect::all(Val::px(CARD_BORDER));
        const Entity e = ui::spawn_node({c, strip}, n);
        c.entity(e).insert(ui_toolkit::BorderRadius::all(22));
        ui::pressable(c, e, card.id, ui::Look::Panel, 3);
        // Reached with Tab after the settings tabs, with their focus ring.
        c.entity(e).insert(ui_toolkit::TabIndex{0});
        c.entity(e).insert(ui::MenuButton{});
        c.entity(e).insert(ui::Selected{std::uint8_t(card.preset == d.settings.preset ? 1 : 0)});
        ui::CaptionSpan title = ui::caps_text(ctx.fonts, card.title, 24, 600);
        ui::spawn_text({c, e}, std::move(title.text), title.font, Color::white(), title.spacing.px);
        if (card.preset == PresetWord::Medium) {
            Node bn;
            bn.padding = ui_toolkit::UiRect::axes(Val::px(8), Val::px(2));
            const Entity badge = ui::spawn_node({c, e}, bn);
            c.entity(badge).insert(ui::UiId{"settings.recommended"});
            c.entity(badge).insert(ui_toolkit::BorderRadius::all(10));
            c.entity(badge).insert(ui_toolkit::BackgroundColor{Color::srgba(1, 1, 1, 0.14f)});
            ui::spawn_text({c, badge}, "Recommended", ui::kit_font(ctx.fonts, ui::UiFamily::Sans, 700, 13.0f), Color::white());
        }
        const Entity text = ui::spawn_text({c, e}, std::string(card.description),
                                           ui::kit_font(ctx.fonts, ui::UiFamily::Sans, 400, 16.0f), Color::white());
        Node wrap;
        wrap.width = Val::percent(100);  // the description wraps inside its card
        c.entity(text).insert(wrap);
        // The hardware line too: a narrow card (a small window, a large interface scale) wraps it.
        const Entity audience = ui::spawn_text({c, e}, std::string(card.audience),
                                               ui::kit_font(ctx.fonts, ui::UiFamily::Mono, 400, 14.0f), Color::srgba(1, 1, 1, 0.8f));
        c.entity(audience).insert(wrap);
    }
    const Entity note = ui::spawn_text({c, root}, std::string(preset_note(d.settings.preset)),
                                       ui::kit_font(ctx.fonts, ui::UiFamily::Sans, 400, 15.0f), Color::srgba(1, 1, 1, 0.8f),
                                       0.0f, 1.5f);
    c.entity(note).insert(ui::UiId{"settings.note"});
    Node note_n;
    note_n.margin.top = note_n.margin.bottom = Val::px(14);  // air between the cards and the controls they set
    c.entity(note).insert(note_n);
    const Entity grid = settings_grid(c, root, "settings.view");
    // The range of 4 to 15 is repeated in the clamp of update_graphics_draft; the two must change
    // together.
    slider_row(c, grid, ctx.fonts,
               {"settings.radius", "Render distance (next join)", 4, 15, 1, float(d.settings.radius), radius_text(d.settings.radius)});
    option_row(c, grid, ctx.fonts, "Far terrain (next join)", "settings.horizon", HORIZONS, d.settings.horizon == 2048 ? 0 : 1, 96);
    option_row(c, grid, ctx.fonts, "Foliage", "settings.foliage", FOLIAGES,
               d.settings.foliage == 0 ? 0 : d.settings.foliage == 32 ? 1 : 2, 112);
    option_row(c, grid, ctx.fonts, "Volumetric clouds (next join)", "settings.clouds", CLOUDS,
               static_cast<std::size_t>(d.settings.clouds), 80);
    ui::toggle({c, control_row(c, grid, ctx.fonts, "Water waves")}, "settings.waves", d.settings.waves);
    Node an;
    an.column_gap = Val::px(12);
    // Takes up the free height above the actions. With the page at least as tall as its pane, this
    // pushes them to the foot; on a longer page it shrinks to nothing.
    an.margin.top = Val::automatic();
    const Entity actions = ui::spawn_node({c, root}, an);
    c.entity(actions).insert(ui::UiId{"settings.actions"});
    action_button(c, actions, ctx.fonts, {"settings.apply", ui::Look::Primary}, "Apply", 32, 18, 700);
    action_button(c, actions, ctx.fonts, {"settings.reset", ui::Look::Secondary}, "Reset to preset", 24, 16, 600);
}

void update_graphics_draft(engine::World& w) {
    auto* draft = w.get_resource_mut<GraphicsDraft>();
    if (!draft) return;
    // Worked on as a copy, so that several controls changed in one frame add up before the result
    // is compared and stored once.
    GraphicsDraft d = *draft;
    w.query<const ui::Selected, const ui::UiId>().changed<ui::Selected>().each([&](const ui::Selected& s, const ui::UiId& id) {
        const bool on = s.value != 0;
        // A card that was switched on sets the whole mix and ends the visit. One that was switched
        // off matches nothing further down and leaves at the test for being on.
        for (const Card& c : CARDS)
            if (id.text == c.id && on) {
                d.reference = c.preset;
                take_preset(d.settings, c.preset);
                d.settings.preset = c.preset;
                return;
            }
        // The waves are a lone toggle, so switching them off is a choice too. In the other groups
        // the option that went off says nothing new, as the one that came on carries the choice.
        if (id.text == "settings.waves") d.settings.waves = on;
        else if (!on) return;
        else if (id.text == HORIZONS[0].id) d.settings.horizon = 2048;
        else if (id.text == HORIZONS[1].id) d.settings.horizon = 4096;
        else {
            // Stays false for selectable nodes of other pages, whose changes must not touch the
            // draft.
            bool known = false;
            for (std::size_t i = 0; i < std::size(FOLIAGES); ++i)
                if (id.text == FOLIAGES[i].id) d.settings.foliage = FOLIAGE_M[i], known = true;
            for (std::size_t i = 0; i < std::size(CLOUDS); ++i)
                if (id.text == CLOUDS[i].id) d.settings.clouds = static_cast<CloudWord>(i), known = true;
            if (!known) return;
        }
        recompute_preset(d);
    });
    w.query<const ui_toolkit::Slider, const ui::UiId>().changed<ui_toolkit::Slider>().each(
        [&](const ui_toolkit::Slider& s, const ui::UiId& id) {
            // Sliders of other pages are passed over. A value that is not finite is dropped before
            // the rounding, which has no defined result for it.
            if (id.text != "settings.radius" || !std::isfinite(s.value)) return;
            // Rounded to whole chunks and then held to the range: 11.6 becomes 12, and 2 becomes
            // 4. The bounds are long because lround returns long and clamp needs one type.
            d.settings.radius = static_cast<std::uint32_t>(std::clamp(std::lround(s.value), 4L, 15L));
            recompute_preset(d);
        });
    if (!(d.settings == draft->settings) || d.reference != draft->reference) *draft = d;
}

namespace {

// The controls show the draft.
void mirror_draft(engine::World& w) {
    // The draft must exist here: one caller has just seen it change, and the other has checked for
    // it.
    const GraphicsDraft& d = w.resource<GraphicsDraft>();
    // Written only where they differ: a control marked changed without a change would be read
    // back as the player's choice on the next frame, undoing a preset card's mix.
    std::vector<std::pair<Entity, std::uint8_t>> selections;
    // The differences are gathered first and written once the query is over, so no component is
    // opened for writing during the walk.
    w.query<const ui::Selected, const ui::UiId>().each([&](Entity e, const ui::Selected& s, const ui::UiId& id) {
        const auto want = wanted(d, id.text);
        if (want && (s.value != 0) != *want) selections.push_back({e, *want ? 1 : 0});
    });
    for (const auto& [e, value] : selections) w.get_mut<ui::Selected>(e)->value = value;
    std::vector<Entity> sliders;
    w.query<const ui_toolkit::Slider, const ui::UiId>().each([&](Entity e, const ui_toolkit::Slider& s, const ui::UiId& id) {
        // An exact comparison is right here, since small whole numbers are exact in a float. A
        // slider left at 11.6 while the draft holds 12 is moved to 12, and reading that back
        // changes nothing.
        if (id.text == "settings.radius" && s.value != float(d.settings.radius)) sliders.push_back(e);
    });
    for (const Entity e : sliders) w.get_mut<ui_toolkit::Slider>(e)->value = float(d.settings.radius);
    set_text_by_id(w, "settings.radius.value", radius_text(d.settings.radius));
    set_text_by_id(w, "settings.note", preset_note(d.settings.preset));
}

}  // namespace

// Reads the frame before's layout. A title's and a badge's widths are their own, not the card's,
// and a third of the strip is the same in both directions, so the choice settles at once.
void fit_preset_strip(engine::World& w) {
    std::vector<std::pair<Entity, bool>> changes;
    w.query<const PresetStrip, const Node, const ui_toolkit::ComputedNode>().each(
        [&](Entity e, const PresetStrip&, const Node& n, const ui_toolkit::ComputedNode& box) {
            // A strip that is not laid out, or has no width yet, says nothing about the room and
            // keeps its direction.
            if (!box.in_layout || box.size.x <= 0.0f) return;
            const auto cards = w.children(e);
            // Also keeps the share below from a division by zero.
            if (cards.empty()) return;
            // Turns measured sizes into layout units, the units of the gap, padding and border:
            // 1200 pixels at a scale of 1.5 are 800 units.
            const float k = box.inverse_scale_factor;
            // The width left for text in one of the cards side by side. A strip of 800 units with
            // three cards gives (800 - 32) / 3 = 256, less 36 for padding and border on both
            // sides, so 220.
            const float share = (box.size.x * k - CARD_GAP * float(cards.size() - 1)) / float(cards.size()) -
                                2.0f * (CARD_PADDING + CARD_BORDER);
            // The wrapping texts (the description, the audience line) take the card's width; the
            // others keep their own.
            float need = 0.0f;
            for (const Entity card : cards)
                for (const Entity part : w.children(card)) {
                    const auto* pn = w.get<Node>(part);
                    const auto* pb = w.get<ui_toolkit::ComputedNode>(part);
                    // An automatic width marks the title and the badge; the wrapping texts were
                    // given 100 percent when spawned. A new text that must not wrap has to keep
                    // its automatic width to be counted.
                    if (pn && pb && pn->width.is_auto()) need = std::max(need, pb->size.x * pb->inverse_scale_factor);
                }
            // The half unit takes up rounding in the measured sizes. With a share of 220, a badge
            // of 230 stacks the cards, while one of 220.3 leaves them in a row.
            const bool stack = share + 0.5f < need;
            // The strip's own direction is the record of the last choice, so only a real switch is
            // written and the layout is left alone otherwise.
            if (stack != (n.flex_direction == ui_toolkit::FlexDirection::Column)) changes.emplace_back(e, stack);
        });
    for (const auto& [e, stack] : changes) {
        Node& n = *w.get_mut<Node>(e);
        n.flex_direction = stack ? ui_toolkit::FlexDirection::Column : ui_toolkit::FlexDirection::Row;
        // The column gap set at spawn does not part cards that stand one under another, so the
        // stacked strip needs a row gap of its own.
        n.row_gap = Val::px(stack ? CARD_GAP : 0.0f);
        // One under another, a card is as tall as its text rather than a share of a height.
        for (const Entity card : w.children(e))
            if (Node* cn = w.get_mut<Node>(card)) cn->flex_basis = stack ? Val::automatic() : Val::px(0);
    }
}

void sync_graphics_page(engine::World& w) {
    if (w.resource_changed<GraphicsDraft>()) mirror_draft(w);
}

void reset_graphics_draft(engine::World& w) {
    auto* d = w.get_resource_mut<GraphicsDraft>();
    if (!d) return;
    // Back to the preset the mix started from, not to the stored settings: a Custom made from
    // Medium with a radius of 6 returns to 12. The preset word is set apart, as take_preset does
    // not touch it.
    take_preset(d->settings, d->reference);
    d->settings.preset = d->reference;
    // At once: a control still showing the old mix would read as a change.
    mirror_draft(w);
}

namespace {
// Set once Apply has started the new client. Two presses of Apply can land in one frame (a
// double click, or Enter struck twice, while a frame takes long), and each would start one.
struct ApplyRelaunched {};
}  // namespace

void apply_graphics_draft(engine::World& w) {
    const auto* d = w.get_resource<GraphicsDraft>();
    // The marker is looked for on each run, so a second Apply queued in the same frame finds the
    // one left by the first and ends here.
    if (!d || w.has_resource<ApplyRelaunched>()) return;
    // A copy, because the calls below are given the whole world to change and the draft's address
    // need not outlast them.
    const shell::GraphicsSection copy = d->settings;
    if (const auto* file = w.get_resource<shell::SettingsFile>()) {
        // Saving comes first, and a failure ends the apply with nothing changed in the running
        // game. The relaunch further down also depends on it, since the new client reads its
        // settings anew. Without a SettingsFile resource the saving is skipped and the rest goes
        // on.
        if (auto saved = save_settings_key(file, "graphics", shell::graphics_section_json(copy)); !saved) {
            w.send(ui::Toast{fmt::format("Cannot save the settings ({})", saved.error().message), ui::ToastKind::Warning});
            return;
        }
    }
    // A true result means the whole choice is in force. With no hook, an empty one or a false
    // result, the steps below take over.
    if (const auto* live = w.get_resource<LiveGraphicsApply>(); live && live->apply && live->apply(w, copy)) {
        w.send(ui::Toast{"Graphics applied", ui::ToastKind::Info});
        return;
    }
    // Not everything is in force now.
    const auto* screen = w.get_resource<SettingsScreen>();
    // A relaunch that cannot start leaves the saved settings for the next start.
    if (screen && !screen->over_pause &&
        shell::relaunch_client(w, shell::RelaunchMenu{std::string("settings"), std::nullopt})) {
        // Set only after a relaunch that started, so after a failed one Apply can be pressed
        // again.
        w.insert_resource(ApplyRelaunched{});
        return;
    }
    w.send(ui::Toast{"Applied; render distance, far terrain, clouds and some effects change at your next join",
                     ui::ToastKind::Info});
}

void on_graphics_action(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The activated entity may have been despawned since the event was sent, so it is checked
        // before its id is read.
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (!id) continue;
        // Queued rather than called, as both actions change the world while this loop is still
        // reading its events. Commands run one after another, so a second Apply sees what the
        // first one did.
        if (id->text == "settings.apply") w.commands().add([](engine::World& world) { apply_graphics_draft(world); });
        if (id->text == "settings.reset") w.commands().add([](engine::World& world) { reset_graphics_draft(world); });
    }
}

}  // namespace client::frontend
