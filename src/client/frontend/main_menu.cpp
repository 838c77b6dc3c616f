/*
 * Builds the main menu as one entity tree and keeps it current. show_main_menu gathers the
 * player's name and calls spawn_main_menu, which marks the parts that change later with components
 * such as FooterName, Card, Dust and SunGlow. The other functions find those parts by marker or by
 * UiId and update the name, the hints, the card's width and the two animations. The animations are
 * computed from elapsed time alone, and the same formulas give the first frame at spawn.
 */
#include "client/frontend/main_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/json/reader.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/shell/fades.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/ui/builtin_texts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/text_utils.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/protocol/status.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

constexpr Color INK70 = ui::swatch::ink(0.70f);
// Ink of 0.5333334 over ink of 0.70 lets 0.3 x 0.4666666 = 0.14 through, so one fill of 0.86 gives
// the same cover.
constexpr Color INK86 = ui::swatch::ink(1.0f - 0.3f * (1.0f - 0.5333334f));
constexpr Color INK0 = ui::swatch::ink(0.0f);
constexpr Color ACCENT = Color::srgb_u8(255, 213, 154, 1.0f);
constexpr Color SOFT = Color::srgba(1, 1, 1, 0.8f);
constexpr Color DUST = Color::srgb_u8(255, 243, 221, 1.0f);
// Pixels a mote rises before it starts again at the bottom. At the speeds spawn_dust gives, 12 to
// 30 pixels a second, one rise takes 20 to 8 seconds.
constexpr float DUST_CYCLE = 240.0f;
constexpr Color GLOW_CORE = Color::srgb_u8(255, 226, 170, 1.0f);
constexpr Color GLOW_RIM = Color::srgb_u8(255, 214, 150, 1.0f);
// The rim's alpha as a share of the core's. sun_glow and pulse_sun_glow both use it, so the glow
// keeps its shape while its strength changes.
constexpr float GLOW_RIM_SHARE = 0.2777778f;

// The left column's place and the side card's, in logical pixels.
constexpr float COLUMN_LEFT = 96.0f;
// Width of the entries and of the footer; fit_side_card also subtracts it to find the room left
// for the card.
constexpr float COLUMN_WIDTH = 380.0f;
constexpr float CARD_RIGHT = 64.0f;
constexpr float CARD_WIDTH = 420.0f;
// Narrowed, the card keeps this far right of the entries, and no narrower than its minimum (a
// window too small for both keeps the card readable over the scrim).
constexpr float CARD_GAP = 24.0f;
constexpr float CARD_MIN_WIDTH = 280.0f;

// Sets no top; a caller that needs one, such as spawn_dust, adds it afterwards.
Node absolute(Val left, Val width, Val height) {
    Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.left = left;
    n.width = width;
    n.height = height;
    return n;
}

ui_toolkit::BackgroundGradient towards_right(Color from, Color to) {
    ui_toolkit::BackgroundGradient g;
    g.gradients.push_back({90.0f, {{from, 0.0f}, {to, 1.0f}}});
    return g;
}

Entity text(ui::Parent p, const ui::UiFonts& fonts, std::string s, ui::UiFamily family, std::uint16_t weight, float size,
            float line, Color colour, float spacing = 0.0f) {
    // Callers give the line height in pixels and spawn_text takes a multiple of the font size: 20
    // over 15 becomes 1.333.
    return ui::spawn_text(p, std::move(s), ui::kit_font(fonts, family, weight, size), colour, spacing, line / size);
}

void spawn_dust(engine::Commands& c, Entity root) {
    // A fixed seed gives the same field of motes each time the menu is built. It must not be zero,
    // or every draw would be zero.
    std::uint64_t x = 11;
    const auto next = [&] {
        // The product stays below 2^46, so 64 bits hold it. From 11 the first two values are
        // 184877 and 959744092, which scale to about 0.00009 and 0.447.
        x = x * 16807 % 2147483647;
        return float(double(x) / 2147483648.0);
    };
    for (int i = 0; i < 48; ++i) {
        // Declarators are evaluated left to right, so each mote takes its five draws in a fixed
        // order; adding or moving one changes the whole field.
        const float r1 = next(), r2 = next(), r3 = next(), r4 = next(), r5 = next();
        // Rounds to 2, 3 or 4 whole pixels; half of it as the corner radius below makes the mote
        // round.
        const float size = std::round(2.0f + 2.0f * r3);
        Node n = absolute(Val::px(960 + 760 * r1), Val::px(size), Val::px(size));
        n.top = Val::px(560 + 340 * r2);
        const Entity mote = ui::spawn_node({c, root}, n);
        const Dust dust{12.0f + 18.0f * r4, r5};
        // Placed for time zero at once, so a mote looks right before drift_dust has first run.
        const DustPlace at = dust_place(dust, 0.0f);
        auto ec = c.entity(mote);
        ec.insert(ui_toolkit::BorderRadius::all(size / 2.0f));
        ec.insert(ui_toolkit::UiTransform{{at.x, at.y}, {1.0f, 1.0f}});
        ec.insert(ui_toolkit::BackgroundColor{DUST.with_alpha(at.alpha)});
        ec.insert(dust);
        ec.insert(ui::LayoutOverlay{});
        ec.insert(ui_toolkit::Pickable::ignore());
    }
}

}  // namespace

void spawn_notes_block(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, const std::optional<std::string>& title,
                       const std::vector<std::string>& bullets, float title_size, float title_line) {
    // Title and list are independent: without a title only the bullets appear, and without bullets
    // no empty column is added to take up a row gap in the parent.
    if (title) text({c, parent}, fonts, *title, ui::UiFamily::Sans, 700, title_size, title_line, Color::white());
    if (bullets.empty()) return;
    Node col;
    col.flex_direction = ui_toolkit::FlexDirection::Column;
    col.row_gap = Val::px(6);
    const Entity list = ui::spawn_node({c, parent}, col);
    for (const std::string& b : bullets) {
        const Entity row = ui::spawn_node({c, list}, Node{});
        Node cell;
        cell.width = Val::px(20);
        // Keeps the bullet's cell at 20 pixels when the text beside it is long, so the texts of
        // all rows start at the same place.
        cell.flex_shrink = 0.0f;
        const Entity dot = ui::spawn_node({c, row}, cell);
        text({c, dot}, fonts, "\u2022", ui::UiFamily::Sans, 400, 16, 23, Color::white());
        Node body;
        body.flex_shrink = 1.0f;
        body.flex_grow = 1.0f;
        // A zero basis and zero minimum let the text take just the width left in the row and wrap
        // there, rather than push the row wider by its longest line.
        body.flex_basis = Val::px(0);
        body.min_width = Val::px(0);
        const Entity t = text({c, row}, fonts, b, ui::UiFamily::Sans, 400, 16, 23, Color::white());
        c.entity(t).insert(body);
    }
}

void spawn_caps_line(engine::Commands& c, Entity parent, const ui::UiFonts& fonts, std::string_view words, Color colour) {
    std::string caps(words);
    // Changes ASCII letters only; other bytes, including those of multi-byte UTF-8 characters,
    // pass through as they are.
    for (char& ch : caps)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    text({c, parent}, fonts, std::move(caps), ui::UiFamily::Mono, 500, 13, 17, colour, 2.08f);
}

std::optional<Notes> read_whats_new(std::string_view source) {
    auto doc = base::json::parse(source);
    std::optional<Notes> notes;
    if (doc) {
        const auto* title = doc->find("title");
        const auto* bullets = doc->find("bullets");
        // Both fields must be present and of the right type; an empty bullets array is accepted
        // and gives notes with a title alone.
        if (title && title->as_string() && bullets && bullets->as_array()) {
            notes = Notes{*title->as_string(), {}};
            for (const auto& b : *bullets->as_array()) {
                if (!b.as_string()) return std::nullopt;
                notes->bullets.push_back(*b.as_string());
            }
            return notes;
        }
    }
    // Reached when parsing failed, which logs the parser's message, or when the title or the list
    // is missing or of the wrong type.
    engine::log::warn("client::frontend", "assets/ui/whats_new.json: {}",
                      doc ? std::string("expected a title and a list of bullets") : doc.error().message);
    return std::nullopt;
}

std::optional<Notes> read_whats_new() { return read_whats_new(ui::WHATS_NEW_TEXT); }

// Adds a plain "s" for every count but 1, zero included, so it suits only nouns with a regular
// plural: 0 with "world" gives "0 worlds".
std::string count_hint(std::size_t n, std::string_view noun) {
    return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

// `t` stays in double until it is reduced to the cycle: a week into the uptime a float of it
// moves in sixteenths of a second, and the motes would jump two pixels at a time.
DustPlace dust_place(const Dust& d, double t) {
    // The offset is a share of the cycle that spreads the motes out: speed 12 and offset 0.5 at
    // time 0 give y = 120, so the mote is 40 pixels right and 120 up, at alpha 0.5.
    auto y = static_cast<float>(std::fmod(static_cast<double>(d.speed) * t + static_cast<double>(d.offset * DUST_CYCLE), double{DUST_CYCLE}));
    // std::fmod keeps the sign of its first argument, so a negative time needs one cycle added to
    // land in range.
    if (y < 0.0f) y += DUST_CYCLE;
    const float f = y / DUST_CYCLE;
    // Alpha climbs from 0 to 0.8 over the first fifth and falls back to 0 over the rest. Both
    // branches give 0.8 at f = 0.2, and it is 0 at either end, so the jump back to the start does
    // not show.
    return {y / 3.0f, -y, f < 0.2f ? 4.0f * f : 1.0f - f};
}

// The order of the stops, core, rim, clear, matters: pulse_sun_glow recolours them by index. The
// rim sits 220 pixels out of 640, at 0.34375.
ui_toolkit::BackgroundGradient sun_glow(float a) {
    ui_toolkit::BackgroundGradient g;
    g.radials.push_back({KEY_ART_SUN,
                         640.0f,
                         {{GLOW_CORE.with_alpha(a), 0.0f},
                          {GLOW_RIM.with_alpha(GLOW_RIM_SHARE * a), 220.0f / 640.0f},
                          {GLOW_RIM.with_alpha(0.0f), 1.0f}}});
    return g;
}

float sun_glow_alpha(double t) {
    // Reduced to the 6 s period in double first, for the same reason as the dust.
    double p = std::fmod(t, 6.0);
    if (p < 0.0) p += 6.0;
    // Swings between 0.20 and 0.50: 0.35 at 0 s, 0.50 at 1.5 s and 0.20 at 4.5 s.
    return 0.35f + 0.15f * std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(p) / 6.0f);
}

Entity spawn_main_menu(engine::Commands& c, const ui::UiFonts& fonts, const MenuContent& content) {
    Node rn = absolute(Val::px(0), Val::percent(100), Val::percent(100));
    rn.overflow = ui_toolkit::Overflow::Clip;
    const Entity root = ui::spawn_node({c, Entity::none()}, rn);
    c.entity(root).insert(MenuRoot{});
    c.entity(root).insert(ui_toolkit::GlobalZIndex{50});
    c.entity(root).insert(ui::UiId{"menu.root"});

    // Fills the window only until the picture's size is known; fit_key_art then replaces the place
    // and size with the centred crop.
    const Entity art = ui::spawn_node({c, root}, absolute(Val::px(0), Val::percent(100), Val::percent(100)));
    c.entity(art).insert(KeyArt{});
    c.entity(art).insert(ui::UiId{"menu.art"});
    c.entity(art).insert(ui_toolkit::Pickable::ignore());
    // The glow lies on the picture, so it follows the picture's crop as the window changes.
    const Entity glow = ui::spawn_node({c, art}, absolute(Val::px(0), Val::percent(100), Val::percent(100)));
    c.entity(glow).insert(sun_glow(sun_glow_alpha(0.0f)));
    c.entity(glow).insert(SunGlow{});
    c.entity(glow).insert(ui::UiId{"menu.glow"});
    c.entity(glow).insert(ui_toolkit::Pickable::ignore());
    spawn_dust(c, root);

    // Starts at 418, where the scrim ends, with the ink the scrim ends on, so no seam shows; it
    // fades out at 418 + 342 = 760.
    const Entity edge = ui::spawn_node({c, root}, absolute(Val::px(418), Val::px(342), Val::percent(100)));
    c.entity(edge).insert(towards_right(INK70, INK0));
    const Entity scrim = ui::spawn_node({c, root}, absolute(Val::px(0), Val::px(418), Val::percent(100)));
    // The box draws one fill: the gradient stands for ink 0.70 under a 0.53-to-0 gradient.
    c.entity(scrim).insert(towards_right(INK86, INK70));
    c.entity(scrim).insert(ui::UiId{"menu.scrim"});

    // Taken out of the flow, so the 418-pixel scrim does not narrow it: the entries reach 96 + 380
    // = 476. SpaceBetween puts the title at the top, the footer at the bottom and the entries
    // between them.
    Node coln = absolute(Val::px(COLUMN_LEFT), Val::automatic(), Val::percent(100));
    coln.padding.top = Val::px(110);
    coln.padding.bottom = Val::px(72);
    coln.flex_direction = ui_toolkit::FlexDirection::Column;
    coln.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    const Entity column = ui::spawn_node({c, scrim}, coln);

    Node tn;
    tn.width = Val::px(640);
    tn.flex_direction = ui_toolkit::FlexDirection::Column;
    tn.row_gap = Val::px(8);
    const Entity title = ui::spawn_node({c, column}, tn);
    c.entity(title).insert(ui::UiId{"menu.title"});
    text({c, title}, fonts, "WORKING TITLE", ui::UiFamily::Mono, 500, 14, 18, SOFT, 2.52f);
    ui::CaptionSpan name = ui::caps_text(fonts, "terravell-zint", 72, 700);
    ui::spawn_text({c, title}, std::move(name.text), name.font, Color::white(), name.spacing.px, 1.0f);

    Node nn;
    nn.width = Val::px(COLUMN_WIDTH);
    nn.flex_direction = ui_toolkit::FlexDirection::Column;
    nn.row_gap = Val::px(12);
    const Entity nav = ui::spawn_node({c, column}, nn);
    c.entity(nav).insert(ui::UiId{"menu.nav"});
    using Kind = ui::NavExtra::Kind;
    // The side text starts empty; apply_menu_hints fills it, finding the button by this id and the
    // text as its second child.
    ui::nav_button({c, nav}, fonts, {"menu.singleplayer", ui::Look::Primary}, "Singleplayer", {Kind::SideText, ""});
    ui::nav_button({c, nav}, fonts, {"menu.multiplayer", ui::Look::Secondary}, "Multiplayer", {Kind::SideText, ""});
    ui::nav_button({c, nav}, fonts, {"menu.challenges", ui::Look::Secondary}, "Challenges", {Kind::ComingSoon, ""});
    ui::nav_button({c, nav}, fonts, {"menu.settings", ui::Look::Secondary}, "Settings", {});
    ui::nav_button({c, nav}, fonts, {"menu.quit", ui::Look::Danger}, "Quit", {});

    Node fn;
    fn.width = Val::px(COLUMN_WIDTH);
    fn.flex_direction = ui_toolkit::FlexDirection::Column;
    fn.row_gap = Val::px(6);
    const Entity footer = ui::spawn_node({c, column}, fn);
    c.entity(footer).insert(ui::UiId{"menu.footer"});
    Node rown;
    rown.align_items = ui_toolkit::AlignItems::Center;
    rown.column_gap = Val::px(4);  // the layout drops the texts' outer blanks
    const Entity row = ui::spawn_node({c, footer}, rown);
    text({c, row}, fonts, "Playing as ", ui::UiFamily::Sans, 400, 15, 20, SOFT);
    // Marked so that sync_footer_name can rewrite it in place; both use "-" when there is no name.
    const Entity who = text({c, row}, fonts, content.name.value_or("-"), ui::UiFamily::Sans, 700, 15, 20, Color::white());
    c.entity(who).insert(FooterName{});
    text({c, row}, fonts, " \u00b7 ", ui::UiFamily::Sans, 400, 15, 20, SOFT);
    Node bn;
    // Cancels the button's 2 pixels of padding and 1 of border above and below, so the row stays
    // as high as its text.
    bn.margin.top = bn.margin.bottom = Val::px(-3);
    bn.padding = ui_toolkit::UiRect::axes(Val::px(8), Val::px(2));
    bn.border = ui_toolkit::UiRect::all(Val::px(1));
    const Entity change = ui::spawn_node({c, row}, bn);
    auto cc = c.entity(change);
    cc.insert(ui_toolkit::BorderRadius::all(6));
    cc.insert(ui_toolkit::Button{});
    cc.insert(ui_toolkit::Interaction::None);
    cc.insert(ui_toolkit::Hovered{false});
    cc.insert(ui::UiId{"menu.change_name"});
    cc.insert(ui::Look::Quiet);
    cc.insert(ui::Activation{5});
    cc.insert(ui_toolkit::BackgroundColor{});
    cc.insert(ui_toolkit::BorderColor{});
    cc.insert(ui_toolkit::TabIndex{0});
    cc.insert(ui::MenuButton{});
    text({c, change}, fonts, "Change name", ui::UiFamily::Sans, 600, 15, 20, Color::white());
    text({c, footer}, fonts, fmt::format("Build {} \u00b7 protocol {}", game::status::GAME_VERSION, BUILD_PROTOCOL),
         ui::UiFamily::Mono, 400, 13, 17, SOFT);

    Node kn;
    kn.position_type = ui_toolkit::PositionType::Absolute;
    kn.right = Val::px(CARD_RIGHT);
    kn.bottom = Val::px(64);
    kn.width = Val::px(CARD_WIDTH);
    kn.padding = ui_toolkit::UiRect::axes(Val::px(24), Val::px(22));
    kn.border = ui_toolkit::UiRect::all(Val::px(1));
    kn.flex_direction = ui_toolkit::FlexDirection::Column;
    kn.row_gap = Val::px(12);
    const Entity card = ui::spawn_node({c, root}, kn);
    auto kc = c.entity(card);
    kc.insert(ui::UiId{"menu.whats_new"});
    kc.insert(Card{});
    kc.insert(ui_toolkit::BorderRadius::all(16));
    kc.insert(ui_toolkit::BackgroundColor{ui::swatch::D});
    kc.insert(ui_toolkit::BorderColor::all(ui::swatch::W20));
    // Notes handed in by the caller win over the built-in text. With neither, the card stays in
    // the tree but hidden.
    if (const auto notes = content.notes ? content.notes : read_whats_new()) {
        spawn_caps_line(c, card, fonts, "What's new", ACCENT);
        spawn_notes_block(c, card, fonts, notes->title, notes->bullets, 28, 34);
    } else {
        kc.insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    }
    shell::queue_fade_in(c, root);
    return root;
}

// Narrows the card as the window shrinks. The fixed parts add up to 564 pixels, so a window of 984
// or more gives the full 420, one of 900 gives 336, and one of 800 leaves 236, which is raised to
// 280.
void fit_side_card(engine::World& w) {
    std::vector<std::pair<Entity, float>> widths;
    w.query<const Card, const Node>().each([&](Entity e, const Card&, const Node& n) {
        const Entity root = w.parent(e);
        const auto* room = w.has<MenuRoot>(root) ? w.get<ui_toolkit::ComputedNode>(root) : nullptr;
        // Skips cards that do not sit directly under a menu root, and roots whose size has not
        // been laid out yet.
        if (!room || room->size.x <= 0.0f) return;
        // Brings the computed size into logical pixels, the unit of the constants below.
        const float window = room->size.x * room->inverse_scale_factor;
        const float width =
            std::clamp(window - CARD_RIGHT - COLUMN_LEFT - COLUMN_WIDTH - CARD_GAP, CARD_MIN_WIDTH, CARD_WIDTH);
        if (!(n.width == Val::px(width))) widths.emplace_back(e, width);
    });
    // Written after the query has finished, so no Node is changed while the query is reading them;
    // cards already at their width are not touched.
    for (const auto& [e, width] : widths) w.get_mut<Node>(e)->width = Val::px(width);
}

// Leaves content.notes empty, so the card shows the built-in text.
Entity show_main_menu(engine::World& w) {
    MenuContent content;
    if (const auto* s = w.get_resource<shell::NameSetting>()) content.name = s->name;
    engine::Commands c = w.commands();
    return spawn_main_menu(c, w.resource<ui::UiFonts>(), content);
}

// Opens the prompt when the setting is absent or holds no name. An existing NamePrompt is left
// alone, so anything already in it is not overwritten.
void prompt_name_at_start(engine::World& w) {
    if (w.has_resource<NamePrompt>()) return;
    const auto* s = w.get_resource<shell::NameSetting>();
    if (s && s->name) return;
    w.commands().insert_resource(NamePrompt{{}, std::nullopt, true});
}

void build_menu_at_start(engine::World& w) {
    show_main_menu(w);
    const auto* start = w.get_resource<StartPage>();
    // A notice carried by StartPage appears as a warning toast over the menu just built.
    if (start && start->notice) w.send(ui::Toast{*start->notice, ui::ToastKind::Warning});
}

void close_menu_on_exit(engine::World& w) {
    engine::Commands c = w.commands();
    // No storage for the marker means there is no menu to close; otherwise every root is closed,
    // not just the first.
    if (const auto* s = w.storage<MenuRoot>())
        for (Entity e : s->entities()) shell::close_screen_root<MenuRoot>(c, e);
}

void sync_footer_name(engine::World& w) {
    const auto* s = w.get_resource<shell::NameSetting>();
    const std::string want = s && s->name ? *s->name : "-";
    if (const auto* f = w.storage<FooterName>())
        for (Entity e : f->entities()) ui::set_text_if_changed(w, e, want);
}

void on_menu_button(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The entity may have gone since the event was sent, so it is checked before its id is
        // read. Ids without a branch here, such as "menu.challenges", do nothing in this function.
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (!id) continue;
        if (id->text == "menu.quit") {
            w.send(engine::AppExit::success());
        } else if (id->text == "menu.change_name") {
            open_change_name(w);
        } else if (id->text == "menu.multiplayer") {
            shell::open_screen(w, "servers");
        } else if (id->text == "menu.settings") {
            shell::open_screen(w, "settings");
        }
        // "menu.singleplayer" is the worlds panel's own to serve.
    }
}

void apply_menu_hints(engine::World& w) {
    const auto* hints = w.get_resource<MenuHints>();
    if (!hints) return;
    for (const auto& [id, hint] : hints->by_id) {
        const auto* s = w.storage<ui::UiId>();
        if (!s) return;
        for (Entity e : s->entities()) {
            if (w.get<ui::UiId>(e)->text != id) continue;
            const auto kids = w.children(e);
            // Child 0 is left as it is and child 1 takes the hint; a button with fewer than two
            // children is skipped.
            if (kids.size() >= 2) ui::set_text_if_changed(w, kids[1], hint);
        }
    }
}

void drift_dust(engine::World& w) {
    const auto* clock = w.get_resource<engine::RealTime>();
    if (!clock) return;
    const double t = clock->elapsed_secs();
    w.query<const Dust, ui_toolkit::UiTransform, ui_toolkit::BackgroundColor>().each(
        [&](const Dust& d, ui_toolkit::UiTransform& tr, ui_toolkit::BackgroundColor& bg) {
            // Worked out from the total time, not added up frame by frame, so a long frame causes
            // no drift from the path. Without a clock the motes stay where spawn_dust put them.
            const DustPlace at = dust_place(d, t);
            tr.translation = {at.x, at.y};
            bg.color = DUST.with_alpha(at.alpha);
        });
}

void pulse_sun_glow(engine::World& w) {
    const auto* clock = w.get_resource<engine::RealTime>();
    if (!clock) return;
    const float a = sun_glow_alpha(clock->elapsed_secs());
    // Must match the stops of sun_glow in order and formula; otherwise the glow would change its
    // look on the first update after the menu appears.
    const std::array<Color, 3> colours{GLOW_CORE.with_alpha(a), GLOW_RIM.with_alpha(GLOW_RIM_SHARE * a),
                                       GLOW_RIM.with_alpha(0.0f)};
    const auto* s = w.storage<SunGlow>();
    if (!s) return;
    for (Entity e : s->entities()) {
        const auto* g = w.get<ui_toolkit::BackgroundGradient>(e);
        if (!g) continue;
        // Only the stops' colours breathe; their places stay.
        bool same = true;
        for (const auto& r : g->radials)
            for (std::size_t i = 0; i < std::min<std::size_t>(3, r.stops.size()); ++i) same = same && r.stops[i].color == colours[i];
        // Compares through const access first and takes the mutable component only when a colour
        // differs.
        if (same) continue;
        auto& m = *w.get_mut<ui_toolkit::BackgroundGradient>(e);
        for (auto& r : m.radials)
            for (std::size_t i = 0; i < std::min<std::size_t>(3, r.stops.size()); ++i) r.stops[i].color = colours[i];
    }
}

}  // namespace client::frontend
