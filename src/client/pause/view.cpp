/*
 * Keeps the pause screen in step with the world through several passes that share resources.
 * build_world_card gathers a WorldCard, spawn_pause_menu builds or removes a tree under the HUD
 * roots, show_pause_root hides it under the settings page, and UpdatePauseSlots fills in the live
 * texts. Those texts are spawned empty and carry a Slot, whose kind slot_text turns into a string
 * from the card and the current SlotValues. The card has to be in place before the tree is built,
 * because its local flag picks the layout and an open menu is not rebuilt.
 */
#include "client/pause/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "client/hud/set_if_changed.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/store.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/text_utils.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "game/replication/client.hpp"
#include "platform/net_interfaces.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_layout.hpp"

namespace client::pause {

using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

constexpr Color DIM = Color::srgb_u8(255, 255, 255, 0.8f);
constexpr Color CARD = Color::srgb_u8(14, 18, 26, 0.78f);
constexpr float MENU_MIN_WIDTH = 320.0f;

// Searches the whole overlay list, not just its top, so the menu still counts as open with another
// page above it. A world without Overlays has nothing open.
bool has_kind(const World& w, std::uint8_t kind) {
    const auto* o = w.get_resource<ui::Overlays>();
    return o && std::find(o->kinds.begin(), o->kinds.end(), kind) != o->kinds.end();
}

// Gives 0 while there is no name list; the tests for fewer than two players then treat it like one
// player alone.
std::size_t player_count(const World& w) {
    const auto* names = w.get_resource<game::mirror::PlayerNames>();
    return names ? names->players.size() : 0;
}

// Spawns an empty string with no letter spacing; the Slot put on the entity is what gets it filled
// by UpdatePauseSlots.
Entity text(ui::Parent p, const ui::UiFonts& f, UiFamily family, std::uint16_t weight, float size, Color color,
            std::optional<float> line_height = std::nullopt) {
    return ui::spawn_text(p, std::string(), ui::kit_font(f, family, weight, size), color, 0.0f, line_height);
}

void slot(engine::Commands& c, Entity e, std::uint8_t kind) { c.entity(e).insert(Slot{kind}); }

// A label and value row of the card; the value carries the slot.
Entity card_row(ui::Parent p, const ui::UiFonts& f, std::string_view label, std::uint8_t kind) {
    Node n;
    n.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    n.column_gap = Val::px(24);
    const Entity row = ui::spawn_node(p, n);
    ui::spawn_text({p.commands, row}, std::string(label), ui::kit_font(f, UiFamily::Mono, 400, 15.0f), DIM);
    Node right;
    right.column_gap = Val::px(12);
    const Entity values = ui::spawn_node({p.commands, row}, right);
    slot(p.commands, text({p.commands, values}, f, UiFamily::Mono, 400, 15.0f, Color::white(), 1.3f), kind);
    // Returns the inner node rather than the row, so a caller can place something right after the
    // value, as the seed row does with its copy button.
    return values;
}

// The remote layout drops the invite entry and the seed row, adds the ping row and moves Settings
// up; the rest is shared. The choice is made once, here, and holds until the menu is closed and
// built again.
void build_menu(engine::Commands& c, const ui::UiFonts& f, Entity hud_root, bool remote) {
    Node rn;
    rn.position_type = ui_toolkit::PositionType::Absolute;
    rn.width = Val::percent(100);
    rn.height = Val::percent(100);
    // Margins and the gap in shares of the width (160 and 96 at a 1920-unit-wide layout), so a
    // narrow window gives its room to the menu and the card rather than to the margins.
    rn.padding = UiRect::axes(Val::percent(100.0f / 12.0f), Val::px(24));
    // The share is taken of the width inside the padding: 1920 less twice 160 leaves 1600, and 6
    // percent of that is 96.
    rn.column_gap = Val::percent(6.0f);
    rn.align_items = ui_toolkit::AlignItems::Center;
    const Entity root = ui::spawn_node({c, hud_root}, rn);
    c.entity(root).insert(PauseRoot{});
    c.entity(root).insert(ui::LayoutOverlay{});
    // Starting as Inherited keeps show_pause_root from taking a new root for one coming back from
    // Hidden, so it plays no appear_tween on it.
    c.entity(root).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Inherited});
    c.entity(root).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.55f)});
    c.entity(root).insert(ui_toolkit::BackgroundGradient{
        {{90.0f, {{ui::swatch::ink(0.75f), 0.0f}, {ui::swatch::ink(0.0f), 0.6f}}}}});
    // Over the HUD's own panels, which stack above their siblings.
    c.entity(root).insert(ui_toolkit::ZIndex{10});

    Node mn;
    mn.flex_direction = ui_toolkit::FlexDirection::Column;
    mn.width = Val::px(420);
    // Never narrower than its longest entry: the card, which clips, gives way first.
    mn.min_width = Val::px(MENU_MIN_WIDTH);
    mn.row_gap = Val::px(28);
    const Entity menu = ui::spawn_node({c, root}, mn);
    // The title block: the heading with the line under it.
    Node hn;
    hn.flex_direction = ui_toolkit::FlexDirection::Column;
    hn.row_gap = Val::px(29);
    const Entity heading = ui::spawn_node({c, menu}, hn);
    c.entity(heading).insert(ui::UiId{"pause.title"});
    // Called with an empty string for the font and letter spacing alone; the words arrive through
    // SLOT_TITLE.
    const ui::CaptionSpan title = ui::caps_text(f, "", 56, 800);
    const Entity t = ui::spawn_text({c, heading}, std::string(), title.font, Color::white(), title.spacing.px);
    c.entity(t).insert(ui::UiId{"pause.heading"});
    c.entity(t).insert(ui::OverWorld{});
    slot(c, t, SLOT_TITLE);
    const Entity subtitle = text({c, heading}, f, UiFamily::Sans, 400, 18.0f, DIM, 1.3f);
    c.entity(subtitle).insert(ui::OverWorld{});
    slot(c, subtitle, SLOT_SUBTITLE);

    Node nn;
    nn.flex_direction = ui_toolkit::FlexDirection::Column;
    nn.row_gap = Val::px(12);
    const Entity nav = ui::spawn_node({c, menu}, nn);
    c.entity(nav).insert(ui::UiId{"pause.nav"});
    const ui::Parent np{c, nav};
    ui::nav_button(np, f, {"pause.resume", ui::Look::Primary}, "Resume", {});
    // A lambda because the entry's place depends on the layout: Resume, Settings, Photo mode, Quit
    // when remote, and Resume, Invite friends, Photo mode, Settings, Quit when local.
    const auto settings = [&] { ui::nav_button(np, f, {"pause.settings", ui::Look::Secondary}, "Settings", {}); };
    if (remote) settings();
    if (!remote) {
        const Entity invite = ui::nav_button(np, f, {"pause.invite", ui::Look::Secondary}, "Invite friends", {});
        slot(c, text({c, invite}, f, UiFamily::Sans, 500, 14.0f, DIM), SLOT_INVITE);
    }
    const Entity photo = ui::nav_button(np, f, {"pause.photo", ui::Look::Secondary}, "Photo mode", {});
    ui::keycap({c, photo}, f, "pause.photo.key", "F1");
    if (!remote) settings();
    const Entity quit = ui::nav_button(np, f, {"pause.quit", ui::Look::Danger}, "", {});
    // nav_button hands back the button, not its label, so the label is looked up among the
    // button's children. That lookup is queued behind the spawn commands, since the children can
    // be read from the world only once those have been applied.
    c.add([quit](World& w) { tag_quit_label(w, quit); });

    Node cn;
    cn.flex_direction = ui_toolkit::FlexDirection::Column;
    cn.width = Val::px(520);
    cn.padding = UiRect::all(Val::px(28));
    cn.row_gap = Val::px(10);
    cn.border = UiRect::all(Val::px(1));
    // The automatic margin takes up the free width of the row and so pushes the card to the right
    // end.
    cn.margin.left = Val::automatic();
    // A name too wide for the card is cut at its edge.
    cn.overflow = ui_toolkit::Overflow::Clip;
    const Entity card = ui::spawn_node({c, root}, cn);
    c.entity(card).insert(ui::UiId{"pause.card"});
    c.entity(card).insert(ui_toolkit::BackgroundColor{CARD});
    c.entity(card).insert(ui_toolkit::BorderColor::all(Color::srgb_u8(255, 255, 255, 0.2f)));
    c.entity(card).insert(ui_toolkit::BorderRadius::all(18));
    section_label({c, card}, f, remote ? "Server" : "World");
    const Entity name = text({c, card}, f, UiFamily::Sans, 700, 28.0f, Color::white());
    c.entity(name).insert(ui::UiId{"pause.name"});
    slot(c, name, SLOT_NAME);
    Node rows_n;
    rows_n.flex_direction = ui_toolkit::FlexDirection::Column;
    rows_n.row_gap = Val::px(10);
    rows_n.margin.top = Val::px(8);
    const Entity rows = ui::spawn_node({c, card}, rows_n);
    c.entity(rows).insert(ui::UiId{"pause.rows"});
    const ui::Parent rp{c, rows};
    if (!remote) {
        const Entity seed = card_row(rp, f, "Seed", SLOT_SEED);
        const Entity copy =
            ui::spawn_text({c, seed}, "copy", ui::kit_font(f, UiFamily::Mono, 500, 15.0f), Color::srgb_u8(156, 196, 255));
        c.entity(copy).insert(ui::UiId{"pause.seed.copy"});
        c.entity(copy).insert(ui_toolkit::Button{});
        c.entity(copy).insert(ui_toolkit::Interaction::None);
        c.entity(copy).insert(ui_toolkit::Pickable{});
    }
    card_row(rp, f, "Terrain", SLOT_TERRAIN);
    card_row(rp, f, "Mode", SLOT_MODE);
    card_row(rp, f, "Play time", SLOT_PLAY_TIME);
    card_row(rp, f, "Players", SLOT_PLAYERS);
    if (remote) card_row(rp, f, "Ping", SLOT_PING);
}

}  // namespace

// Hours appear from 60 minutes on and do not roll over into days: 59 gives "59 min", 60 gives "1 h
// 0 min" and 1500 gives "25 h 0 min".
std::string play_time_text(std::uint64_t minutes) {
    if (minutes > 59) return fmt::format("{} h {} min", minutes / 60, minutes % 60);
    return fmt::format("{} min", minutes);
}

std::uint16_t round_trip_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends up
    // as 0 along with negative values.
    if (!(ms > 0.0)) return 0;
    // The limit is tested before the cast, because converting a double outside the target's range
    // is undefined behaviour. For example, 0.0237 s becomes 23.7, rounds to 24 and passes through,
    // while 70 s gives 65535.
    return ms >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(ms);
}

// Depends on its arguments alone and reads nothing from the world. A kind outside the list gives
// an empty string.
std::string slot_text(std::uint8_t kind, const WorldCard& card, const SlotValues& v) {
    switch (kind) {
        case SLOT_TITLE: return v.frozen ? "Paused" : "Menu";
        case SLOT_SUBTITLE:
            return v.frozen ? "The world is frozen until you resume." : "The server keeps running while this menu is open.";
        case SLOT_INVITE: return card.address ? "LAN " + card.address->to_string() : "open to friends";
        case SLOT_QUIT: return card.local ? "Save and quit to menu" : "Disconnect";
        case SLOT_NAME: return card.name;
        // The trailing dot and space separate the number from the copy button that follows it in
        // the same row.
        case SLOT_SEED: return card.seed ? fmt::format("{} \u00b7 ", *card.seed) : std::string();
        case SLOT_TERRAIN: return card.terrain;
        case SLOT_MODE: return std::string(card.mode);
        case SLOT_PLAY_TIME: return play_time_text(v.minutes);
        case SLOT_PLAYERS:
            // Covers a count of 0 as well, which is what player_count gives before a name list
            // exists. A joined server with one player still reads as a count, such as "1 / 8
            // online".
            if (card.local && v.players < 2) return "only you";
            return fmt::format("{} / {} online", v.players, card.player_limit);
        case SLOT_PING: return v.round_trip_ms ? fmt::format("{} ms", *v.round_trip_ms) : "\u2014";
        default: return {};
    }
}

// Fills the card in layers, where a later source overwrites an earlier one: first what the server
// announced, then the LocalServer, then the record in the world's folder.
WorldCard world_card_info(const World& w) {
    WorldCard card;
    // Play time runs from the connection attempt, not from the menu's first opening, unless the
    // local world marked its first playing frame.
    const auto* attempt = w.get_resource<shell::ConnectTarget>();
    card.session_start = attempt ? attempt->started : std::chrono::steady_clock::now();
    const auto* info = w.get_resource<game::mirror::ServerInfo>();
    if (info) {
        card.name = info->status.name;
        card.terrain = info->status.worldgen;
        // An announced limit of 0 is not copied, so the card keeps the limit it was created with.
        if (info->status.max_players > 0) card.player_limit = info->status.max_players;
    }
    const auto* server = w.get_resource<singleplayer::LocalServer>();
    // The presence of a LocalServer is what makes a card local; a joined server's card is finished
    // here.
    if (!server) return card;
    card.local = true;
    card.name = server->world_name;
    if (server->loaded_at) card.session_start = *server->loaded_at;
    if (const auto* start = w.get_resource<singleplayer::LocalStart>()) card.seed = start->seed;
    if (const auto summary = singleplayer::read_world_summary(server->folder)) {
        // A seed in the record wins over the one the world was started with, and a record without
        // a seed leaves that one standing.
        if (summary->seed) card.seed = summary->seed;
        if (summary->worldgen) card.terrain = *summary->worldgen;
        // Kept apart from session_start so that UpdatePauseSlots can add the running session to it
        // on each pass.
        card.base_play_seconds = summary->play_s;
    }
    // Without LAN or with port 0 the address stays unset, and slot_text then shows "open to
    // friends" instead.
    if (server->lan && server->port != 0) {
        const auto lan = platform::lan_address();
        card.address = game::net::SocketAddr::v4(lan[0], lan[1], lan[2], lan[3], server->port);
    }
    return card;
}

// The capitals are made here, so callers pass normal case. The letter spacing of 2.08 is 0.16 of
// the 13 font size.
Entity section_label(ui::Parent p, const ui::UiFonts& f, std::string_view text) {
    return ui::spawn_text(p, ui_toolkit::text::to_upper(text), ui::kit_font(f, UiFamily::Mono, 500, 13.0f), DIM, 2.08f, 1.3f);
}

// Does nothing while the menu is closed. The card goes in through the command queue, so a pass
// that reads it must run after those commands are applied.
void build_world_card(World& w) {
    if (!has_kind(w, KIND_PAUSE)) return;
    w.commands().insert_resource(world_card_info(w));
}

// Compares the wanted state with the HasPause marker on each HUD root and acts only on a
// difference, so repeated calls neither stack trees nor rebuild one.
void spawn_pause_menu(World& w) {
    const bool open = has_kind(w, KIND_PAUSE);
    const auto* card = w.get_resource<WorldCard>();
    // With no card yet this is false, and the local layout is built.
    const bool remote = card && !card->local;
    const auto& fonts = w.resource<ui::UiFonts>();
    engine::Commands c = w.commands();
    for (Entity root : hud::entities_with<ui::HudRoot>(w)) {
        // A HUD root without children is passed over unmarked, so a later call can still give it
        // the menu.
        if (w.children(root).empty()) continue;
        const bool has = w.has<HasPause>(root);
        if (open && !has) {
            c.entity(root).insert(HasPause{});
            build_menu(c, fonts, root, remote);
        } else if (!open && has) {
            c.entity(root).remove<HasPause>();
        }
    }
    // The trees are found by their own PauseRoot tag, so they go even if the marker on their HUD
    // root is already gone.
    if (!open)
        for (Entity e : hud::entities_with<PauseRoot>(w)) c.despawn(e);
}

void tag_quit_label(World& w, Entity button) {
    // This runs from a queued command, and the button may have been despawned in the meantime.
    if (!w.is_alive(button)) return;
    const auto kids = w.children(button);
    if (kids.empty()) return;
    w.insert(kids.front(), Slot{SLOT_QUIT});
}

// Under the settings page the tree is hidden rather than despawned, so it returns as it was.
void show_pause_root(World& w) {
    const bool shown = has_kind(w, KIND_PAUSE) && !has_kind(w, KIND_SETTINGS);
    for (Entity root : hud::entities_with<PauseRoot>(w)) {
        // Has to be read before set_visibility below, which overwrites the state that tells a
        // return from a menu already on show.
        const auto* v = w.get<ui_toolkit::VisibilityC>(root);
        const bool was_hidden = v && v->value == ui_toolkit::Visibility::Hidden;
        hud::set_display(w, root, shown ? ui_toolkit::Display::Flex : ui_toolkit::Display::None);
        hud::set_visibility(w, root, shown ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden);
        if (shown && was_hidden) ui::appear_tween(w, root);
    }
}

// Gathers the current values, compares them with those last written and rewrites the slot texts
// only if a value or a Slot has changed.
void UpdatePauseSlots::operator()(World& w) {
    const auto* card = w.get_resource<WorldCard>();
    if (!card || !has_kind(w, KIND_PAUSE)) {
        // Forgetting the values makes the first pass after reopening write all texts again.
        cache_.reset();
        return;
    }
    SlotValues v;
    v.players = player_count(w);
    v.frozen = card->local && v.players < 2;
    const auto elapsed = std::chrono::steady_clock::now() - card->session_start;
    // A start time ahead of now counts as 0; a negative number would turn into a huge one in the
    // unsigned cast below.
    const auto secs = elapsed.count() > 0 ? std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() : 0;
    // A stored play time that saturated when it was recorded stays at the largest count.
    const auto session_s = static_cast<std::uint64_t>(secs);
    // The room left is tested by subtraction, since the unsigned sum itself would wrap round to a
    // small number.
    const std::uint64_t total_s =
        card->base_play_seconds > UINT64_MAX - session_s ? UINT64_MAX : card->base_play_seconds + session_s;
    // Whole minutes, rounded down, so 119 s is 1 minute and running time alone causes a rewrite
    // once a minute at most.
    v.minutes = total_s / 60;
    if (const auto* client = w.get_resource<game::replication::ReplicationClient>(); client && !card->local)
        v.round_trip_ms = round_trip_ms(client->stats.rtt_ms / 1000.0);
    // A newly tagged text is still empty even when the values match the cache, as with a quit
    // label tagged late, so it forces a write.
    bool slot_touched = false;
    w.query<const Slot>().each([&](Entity e, const Slot&) {
        slot_touched = slot_touched || w.is_added<Slot>(e) || w.is_changed<Slot>(e);
    });
    const bool same = cache_ && cache_->minutes == v.minutes && cache_->players == v.players &&
                      cache_->round_trip == v.round_trip_ms && cache_->frozen == v.frozen;
    if (same && !slot_touched) return;
    cache_ = Cache{v.minutes, v.players, v.round_trip_ms, v.frozen};
    for (Entity e : hud::entities_with<Slot>(w)) {
        if (!w.has<ui_toolkit::Text>(e)) continue;
        const std::uint8_t kind = w.get<Slot>(e)->kind;
        // The title is a capitals text, as its builder made it.
        std::string text = slot_text(kind, *card, v);
        hud::set_text(w, e, kind == SLOT_TITLE ? ui_toolkit::text::to_upper(text) : text);
    }
}

}  // namespace client::pause
