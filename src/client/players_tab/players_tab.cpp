/*
 * Shows the list of players while Tab is held and runs the teleport requests made and answered
 * from it. Opening spawns a bare root that carries the sorted names; a later system takes that
 * component off and builds the card, so a refresh is a despawn and a new root. Rows carry small
 * components with the player's id, by which the other systems find their texts, dots and buttons
 * again. Buttons just send messages; the resources of sent and incoming requests are kept from
 * those messages and the chat log, so an answer sent from elsewhere counts too.
 */
#include "client/players_tab/players_tab.hpp"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/palette_state.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/teleport_notice.hpp"
#include "client/play/overlays.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/client.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_layout.hpp"

namespace client::players_tab {

using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::UiRect;
using ui_toolkit::Val;
using Grab = ui_toolkit::CursorGrab;

namespace {

constexpr Color DIM = Color::srgb_u8(255, 255, 255, 0.8f);
// The overlay kind that opening the tab closes instead of being held back by it.
constexpr std::uint8_t KIND_PALETTE = 3;

// Both lists are positional and follow the order of the fields in PanelMetrics: a field inserted
// there shifts the values behind it here.
constexpr PanelMetrics REGULAR{18, 700, 700, 0.08f, 32, 8, 15, 15, 15, 8, 120, 90, 150, 14, 10, 12, 60};
constexpr PanelMetrics COMPACT{14, 600, 600, 0.0f, 18, 5, 13, 13, 13, 6, 72, 60, 100, 6, 2, 8, 24};

// The gap between a row's cells (and its labels'), and between a name and its "you". Two
// compact columns leave a name some 70 units beside the fixed cells; the narrower gaps keep a
// short name and its tag whole there.
float cell_gap(const PanelMetrics& m) { return m.row_height < REGULAR.row_height ? 4.0f : 10.0f; }
float tag_gap(const PanelMetrics& m) { return m.row_height < REGULAR.row_height ? 4.0f : 8.0f; }

// Without the clock resource the time reads as zero.
Duration now_of(const World& w) {
    const auto* t = w.get_resource<engine::RealTime>();
    return t ? t->elapsed : Duration{0};
}

// None until the server's welcome is there; the list then has no own row, so no entry is put first
// or tagged.
std::optional<std::uint32_t> own_id(const World& w) {
    const auto* welcome = w.get_resource<game::mirror::ServerWelcome>();
    return welcome ? std::optional(welcome->player_id) : std::nullopt;
}

// Both sides are cut to whole seconds first: against a limit of 30 s, an age of 29.9 s counts as
// 29 and fails, while 30.0 s passes. Callers check that the start is not in the future before they
// subtract.
bool whole_seconds_at_least(Duration age, Duration limit) {
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= std::chrono::duration_cast<std::chrono::seconds>(limit);
}

ui_toolkit::TextFont font(const ui::UiFonts& f, UiFamily family, float weight, float size) {
    return ui::kit_font(f, family, static_cast<std::uint16_t>(weight), size);
}

Entity text(ui::Parent p, const ui::UiFonts& f, std::string s, UiFamily family, float weight, float size, Color c,
            std::optional<float> line_height = std::nullopt) {
    return ui::spawn_text(p, std::move(s), font(f, family, weight, size), c, 0.0f, line_height);
}

// The width holds even in a crowded row, because the cell does not shrink. Labels and rows both
// use this function with the same widths, which is what keeps the values under their labels.
Entity fixed_cell(ui::Parent p, float width) {
    Node n;
    n.width = Val::px(width);
    n.flex_shrink = 0.0f;
    n.align_items = ui_toolkit::AlignItems::Center;
    n.column_gap = Val::px(8);
    return ui::spawn_node(p, n);
}

Entity small_button(ui::Parent p, const ui::UiFonts& f, const PanelMetrics& m, std::string_view id, ui::Look look,
                    std::string_view caption, bool fill_cell = false) {
    Node n;
    // A button that fills its cell needs no side padding, as its caption is centred. In rows with
    // a pad_y of 4 or less the vertical padding drops from 6 to 1.
    n.padding = UiRect::axes(Val::px(fill_cell ? 0 : 10), Val::px(m.pad_y > 4 ? 6 : 1));
    n.border = UiRect::all(Val::px(1));
    n.align_items = ui_toolkit::AlignItems::Center;
    // The lone teleport button is its cell: the column's width, the row's inner height, caption centred.
    if (fill_cell) {
        n.width = Val::percent(100);
        // What the row's own padding leaves: a row of 40 with a pad_y of 5 gives a button of 30.
        n.height = Val::px(m.row_height - 2.0f * m.pad_y);
        n.justify_content = ui_toolkit::JustifyContent::Center;
    }
    const Entity b = ui::spawn_node(p, n);
    ui::pressable(p.commands, b, id, look, 5);
    p.commands.entity(b).insert(ui_toolkit::BorderRadius::all(10));
    text({p.commands, b}, f, std::string(caption), UiFamily::Sans, 600, m.button_size, Color::white(), 1.3f);
    return b;
}

// Builds one row from left to right: avatar, name, distance, ping and the teleport cell. Distance
// and ping start as a dash and the dot as transparent; RefreshPlayerRows fills them through the id
// components set here. The last cell depends on the flags: empty for the own player, two answer
// buttons for an incoming request, otherwise one button to ask.
void spawn_row(ui::Parent p, const ui::UiFonts& f, const PanelMetrics& m, const PlayerNameEntry& e, bool own,
               bool sent, bool incoming, std::string_view row_id, std::string_view tp_id) {
    Node n;
    n.padding = UiRect::axes(Val::px(m.pad_x), Val::px(m.pad_y));
    n.height = Val::px(m.row_height);
    n.align_items = ui_toolkit::AlignItems::Center;
    n.column_gap = Val::px(cell_gap(m));
    n.flex_shrink = 0.0f;
    const Entity row = ui::spawn_node(p, n);
    auto rc = p.commands.entity(row);
    rc.insert(TabRow{e.id});
    rc.insert(ui_toolkit::BorderRadius::all(m.row_radius));
    rc.insert(ui_toolkit::BackgroundColor{own ? Color::srgb_u8(255, 255, 255, 0.08f) : Color::transparent()});
    if (!row_id.empty()) rc.insert(ui::UiId{std::string(row_id)});
    Node an;
    an.width = an.height = Val::px(m.avatar);
    an.flex_shrink = 0.0f;
    an.justify_content = ui_toolkit::JustifyContent::Center;
    an.align_items = ui_toolkit::AlignItems::Center;
    const Entity avatar = ui::spawn_node({p.commands, row}, an);
    p.commands.entity(avatar).insert(ui_toolkit::BackgroundColor{avatar_color(e.name)});
    p.commands.entity(avatar).insert(ui_toolkit::BorderRadius::all(m.avatar_radius));
    text({p.commands, avatar}, f, name_initial(e.name), UiFamily::Sans, 700, m.initial_size, Color::srgb_u8(14, 18, 26));
    Node nn;
    nn.flex_grow = 1.0f;
    nn.align_items = ui_toolkit::AlignItems::Center;
    nn.column_gap = Val::px(tag_gap(m));
    // A name wider than its share of the row (16 wide letters and a "#n", or any name in two
    // compact columns) is cut at its box: pushing the cells after it would take them out from
    // under their labels and the teleport button off the row.
    nn.min_width = Val::px(0);
    const Entity name_cell = ui::spawn_node({p.commands, row}, nn);
    Node clip;
    clip.min_width = Val::px(0);
    clip.overflow = ui_toolkit::Overflow::Clip;
    const Entity name_box = ui::spawn_node({p.commands, name_cell}, clip);
    const Entity name = text({p.commands, name_box}, f, e.name, UiFamily::Sans, m.name_weight, m.name_size, Color::white());
    p.commands.entity(name).insert(RowName{});
    if (own) {
        const Entity you = text({p.commands, name_cell}, f, "you", UiFamily::Sans, 600, 13, DIM);
        // The tag keeps its width, so a long name is cut before "you" is.
        Node keep;
        keep.flex_shrink = 0.0f;
        p.commands.entity(you).insert(keep);
    }
    const Entity dist = text({p.commands, fixed_cell({p.commands, row}, m.distance_width)}, f, "\u2014", UiFamily::Mono, 400,
                             m.value_size, Color::white());
    p.commands.entity(dist).insert(DistanceText{e.id});
    const Entity ping_cell = fixed_cell({p.commands, row}, m.ping_width);
    Node dn;
    dn.width = dn.height = Val::px(m.dot);
    const Entity dot = ui::spawn_node({p.commands, ping_cell}, dn);
    p.commands.entity(dot).insert(PingDot{e.id});
    p.commands.entity(dot).insert(ui_toolkit::BorderRadius::all(m.dot / 2));
    p.commands.entity(dot).insert(ui_toolkit::BackgroundColor{Color::transparent()});
    const Entity ping = text({p.commands, ping_cell}, f, "\u2014", UiFamily::Mono, 400, m.value_size, Color::white());
    p.commands.entity(ping).insert(PingText{e.id});
    // Made for the own row as well, though it stays empty there: without it the name would grow
    // into the space and shift distance and ping away from their labels.
    const Entity tp = fixed_cell({p.commands, row}, m.teleport_width);
    if (own) return;
    // An incoming request comes before a sent one: if both exist for this player, the cell shows
    // the answers and no "sent" button.
    if (incoming) {
        if (!tp_id.empty()) p.commands.entity(tp).insert(ui::UiId{std::string(tp_id)});
        const Entity a = small_button({p.commands, tp}, f, m, "players.accept", ui::Look::Primary, "Accept");
        p.commands.entity(a).insert(Answer{Answer::Accept});
        const Entity d = small_button({p.commands, tp}, f, m, "players.decline", ui::Look::Warning, "Decline");
        p.commands.entity(d).insert(Answer{Answer::Decline});
        return;
    }
    const Entity b = small_button({p.commands, tp}, f, m, tp_id, ui::Look::Secondary, sent ? SENT_TEXT : ASK_TEXT, true);
    // TpSlot stays on the button in both states so that tp_button_label can find it. TpButton is
    // present just while asking is possible, and it is what send_tp_requests looks for, so a
    // button already used sends nothing.
    p.commands.entity(b).insert(TpSlot{e.id});
    if (sent) {
        p.commands.entity(b).remove<ui_toolkit::Button>();
        p.commands.entity(b).insert(ui_toolkit::InteractionDisabled{});
    } else {
        p.commands.entity(b).insert(TpButton{e.id});
    }
    // The id was handed on even when empty, so a row without one drops the component here.
    if (tp_id.empty()) p.commands.entity(b).remove<ui::UiId>();
}

// Builds the card below the root: a header with title and count, one or two columns of rows under
// labels, and a footer. The number of entries decides both the metrics and the number of columns,
// so all rows of one panel share the same sizes.
void spawn_panel(engine::Commands& c, Entity root, const ui::UiFonts& f, const game::mirror::ServerInfo* info,
                 const Unfilled& u, const SentRequests& sent, const Incoming& incoming) {
    const std::size_t n = u.entries.size();
    const PanelMetrics& m = panel_metrics(n);
    Node cn;
    cn.flex_direction = ui_toolkit::FlexDirection::Column;
    cn.width = Val::px(760);
    cn.padding = UiRect::all(Val::px(24));
    cn.border = UiRect::all(Val::px(1));
    cn.row_gap = Val::px(14);
    // Centred across, a fixed distance from the top (the root's padding), so a long list grows
    // downwards only, and no taller than the window: a list that does not fit scrolls.
    cn.margin = UiRect::all(Val::automatic());
    cn.margin.top = Val::px(0);
    cn.max_height = Val::percent(100);
    const Entity card = ui::spawn_node({c, root}, cn);
    c.entity(card).insert(ui::UiId{"players.panel"});
    c.entity(card).insert(ui_toolkit::BorderColor::all(Color::srgb_u8(255, 255, 255, 0.2f)));
    c.entity(card).insert(ui_toolkit::BorderRadius::all(16));
    c.entity(card).insert(ui_toolkit::BackgroundColor{Color::srgb_u8(14, 18, 26, 0.78f)});
    Node hn;
    hn.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    hn.align_items = ui_toolkit::AlignItems::Center;
    hn.flex_shrink = 0.0f;
    const Entity header = ui::spawn_node({c, card}, hn);
    c.entity(header).insert(ui::UiId{"players.header"});
    // An empty server name is treated like a missing one, so the title is not blank.
    const std::string title = info && !info->status.name.empty() ? info->status.name : std::string("Players");
    const ui::CaptionSpan cap = ui::caps_text(f, title, 28, 800);
    // A server name of 32 wide capitals is wider than the card: it is cut at its box, which
    // gives way to the count rather than pushing it off the card.
    Node tn;
    tn.min_width = Val::px(0);
    tn.margin.right = Val::px(16);
    tn.overflow = ui_toolkit::Overflow::Clip;
    const Entity title_box = ui::spawn_node({c, header}, tn);
    const Entity t = ui::spawn_text({c, title_box}, cap.text, cap.font, Color::white(), cap.spacing.px, 1.574f);
    c.entity(t).insert(ui::UiId{"players.title"});
    // The first number is the length of the list shown, and just the maximum comes from the
    // server: 12 names with room for 64 read "12 / 64 online".
    const std::string count =
        info ? fmt::format("{} / {} online", n, info->status.max_players) : fmt::format("{} online", n);
    const Entity ct = text({c, header}, f, count, UiFamily::Mono, 400, 15, DIM);
    c.entity(ct).insert(ui::UiId{"players.count"});
    Node keep;
    keep.flex_shrink = 0.0f;
    c.entity(ct).insert(keep);
    Node cols_n;
    cols_n.column_gap = Val::px(16);
    // The columns keep their rows' height; the row of them gives way and scrolls under the wheel.
    cols_n.align_items = ui_toolkit::AlignItems::Start;
    cols_n.min_height = Val::px(0);
    cols_n.overflow = ui_toolkit::Overflow::Clip;
    // The teleport buttons reach a few units past the rows: the clip takes in that much of the
    // card's padding, the rows keeping their width.
    cols_n.padding.right = Val::px(12);
    cols_n.margin.right = Val::px(-12);
    const Entity cols = ui::spawn_node({c, card}, cols_n);
    c.entity(cols).insert(ui_toolkit::ScrollPosition{});
    const std::size_t per = rows_per_column(n);
    // With 33 players rows_per_column gives 17: the first column takes entries 0 to 16, the second
    // 17 to 32, and the loop ends as 34 is past the end. With no players not even the labels are
    // made.
    for (std::size_t k = 0; k * per < n; ++k) {
        Node col_n;
        col_n.flex_direction = ui_toolkit::FlexDirection::Column;
        // Equal shares of the card whatever the names, rows touching.
        col_n.flex_grow = 1.0f;
        col_n.flex_basis = Val::px(0);
        col_n.min_width = Val::px(0);
        const Entity col = ui::spawn_node({c, cols}, col_n);
        Node ln;
        ln.padding = UiRect::axes(Val::px(m.pad_x), Val::px(0));
        ln.column_gap = Val::px(cell_gap(m));
        ln.margin.bottom = Val::px(4);
        const Entity labels = ui::spawn_node({c, col}, ln);
        if (k == 0) c.entity(labels).insert(ui::UiId{"players.labels"});
        // The spacing is stored relative to the label size of 13: a value of 0.08 gives 1.04
        // units.
        const float spacing = m.label_spacing_em * 13.0f;
        Node grow;
        grow.flex_grow = 1.0f;
        const Entity player_label = ui::spawn_node({c, labels}, grow);
        ui::spawn_text({c, player_label}, "PLAYER", font(f, UiFamily::Sans, m.label_weight, 13), DIM, spacing, 1.3f);
        ui::spawn_text({c, fixed_cell({c, labels}, m.distance_width)}, "DISTANCE", font(f, UiFamily::Sans, m.label_weight, 13),
                       DIM, spacing, 1.3f);
        ui::spawn_text({c, fixed_cell({c, labels}, m.ping_width)}, "PING", font(f, UiFamily::Sans, m.label_weight, 13), DIM,
                       spacing, 1.3f);
        // An empty cell without a label: it takes up the teleport column's width, so that DISTANCE
        // and PING stand over their values.
        fixed_cell({c, labels}, m.teleport_width);
        for (std::size_t i = 0; i < per && k * per + i < n; ++i) {
            const PlayerNameEntry& e = u.entries[k * per + i];
            std::string row_id, tp_id;
            // Fixed ids go by place and not by player: the first two rows of the first column and
            // the first row of the second. After a new sort the same id can belong to somebody
            // else.
            if (k == 0 && i < 2) {
                row_id = fmt::format("players.row.{}", i);
                tp_id = fmt::format("players.tp.{}", i);
            } else if (k == 1 && i == 0) {
                row_id = "players.col2.row.0";
                tp_id = "players.col2.tp.0";
            }
            const bool own = u.own && *u.own == e.id;
            const bool is_sent = std::any_of(sent.requests.begin(), sent.requests.end(),
                                             [&](const SentRequest& r) { return r.id == e.id; });
            const bool is_incoming = incoming.request && incoming.request->id == e.id;
            spawn_row({c, col}, f, m, e, own, is_sent, is_incoming, row_id, tp_id);
        }
    }
    const Entity footer = text({c, card}, f, "Hold Tab: move with the keys, use the mouse on the list.", UiFamily::Sans,
                               400, 14, DIM, 1.3f);
    c.entity(footer).insert(ui::UiId{"players.footer"});
    c.entity(footer).insert(keep);
}

// Replaces the whole list: old roots are despawned and a new one is spawned with the current
// names, or with none while they are missing. The tween is queued behind the spawn so that the
// root exists when it runs. Refreshes of an open tab pass false and do not play it again.
void rebuild(World& w, bool appear) {
    engine::Commands c = w.commands();
    for (Entity e : hud::entities_with<PlayersTabNode>(w)) c.despawn(e);
    const auto* names = w.get_resource<game::mirror::PlayerNames>();
    const Entity root = sorted_player_list(c, names ? names->players : std::vector<PlayerNameEntry>{}, own_id(w));
    if (appear) c.add([root](World& world) { ui::appear_tween(world, root); });
}

// Removes the list but leaves the open flag alone; the caller clears that.
void close_tab(World& w) {
    engine::Commands c = w.commands();
    for (Entity e : hud::entities_with<PlayersTabNode>(w)) c.despawn(e);
}

bool tab_open(const World& w) { return w.resource<play::PlayersTab>().open; }

}  // namespace

// Ten players still get the large rows, eleven the compact ones, well before a second column is
// needed.
const PanelMetrics& panel_metrics(std::size_t n) { return n <= 10 ? REGULAR : COMPACT; }

// Up to 32 players stay in one column. Beyond that there are two, the first taking the odd player:
// 33 split into 17 and 16, 70 into 35 and 35. From 65 on the columns therefore grow past 32 rows.
std::size_t rows_per_column(std::size_t n) { return n <= 32 ? 32 : n - n / 2; }

// Puts the own player first, then sorts by name without regard to case, then by id, which settles
// names that are equal in lower case. The lower-case form is computed once per entry and not in
// each comparison.
std::vector<PlayerNameEntry> sort_players(std::vector<PlayerNameEntry> entries, std::optional<std::uint32_t> own) {
    struct Keyed {
        // False sorts before true, so the negated flag brings the own player to the top.
        bool not_own;
        std::string lower;
        std::uint32_t id;
        std::size_t at;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({!(own && *own == entries[i].id), ui_toolkit::text::to_lower(entries[i].name), entries[i].id, i});
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.not_own, a.lower, a.id) < std::tie(b.not_own, b.lower, b.id);
    });
    std::vector<PlayerNameEntry> out;
    out.reserve(entries.size());
    // Each index occurs once among the keys, so no entry is moved from twice.
    for (const Keyed& k : keys) out.push_back(std::move(entries[k.at]));
    return out;
}

std::string name_initial(std::string_view name) {
    if (name.empty()) return {};
    // The first character is taken with all its bytes, so that a multi-byte letter is not split.
    // The minimum of 1 keeps the view from being empty if the length comes back as zero.
    const std::size_t n = std::max<std::size_t>(1, base::utf8_sequence_length(name, 0));
    const std::string_view first = name.substr(0, n);
    if (first[0] >= 'a' && first[0] <= 'z') return std::string(1, static_cast<char>(first[0] - 'a' + 'A'));
    return ui_toolkit::text::to_upper(first);
}

// The hue comes from a hash of the name, so a player keeps the same colour from run to run. It is
// a whole degree from 0 to 359, and an empty name gets a fixed one.
float avatar_hue(std::string_view name) {
    if (name.empty()) return 77.0f;
    return static_cast<float>(base::fnv1a64(name) % 360u);
}

// Converts hue, saturation and lightness to RGB, with just the hue varying. Here c is 0.374 and m
// is 0.593, so the channels stay between 0.593 and 0.967, light enough for the dark initial on
// top. A hue of 90 gives h = 1.5 and x = 0.187, which is case 1: red 0.78, green 0.967, blue
// 0.593.
Color avatar_color(std::string_view name) {
    const float h = avatar_hue(name) / 60.0f, s = 0.85f, l = 0.78f;
    const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    const float m = l - c / 2.0f;
    std::array<float, 3> rgb{};
    switch (static_cast<int>(h) % 6) {
        case 0: rgb = {c, x, 0}; break;
        case 1: rgb = {x, c, 0}; break;
        case 2: rgb = {0, c, x}; break;
        case 3: rgb = {0, x, c}; break;
        case 4: rgb = {x, 0, c}; break;
        default: rgb = {c, 0, x}; break;
    }
    return Color::srgba(rgb[0] + m, rgb[1] + m, rgb[2] + m, 1.0f);
}

// The limit lies where rounding would reach 1000: 999.4 reads "999 m", 999.5 reads "1.0 km" and
// 1540 reads "1.5 km".
std::string distance_text(float d) {
    if (d < 999.5f) return fmt::format("{} m", static_cast<long>(std::lround(d)));
    return fmt::format("{:.1f} km", d / 1000.0f);
}

// The limits belong to the worse band: 79 ms is green, 80 is amber, 199 still amber and 200 red.
// An unknown ping has no colour, and the caller then makes the dot transparent.
std::optional<Color> ping_color(std::optional<std::uint32_t> ms) {
    if (!ms) return std::nullopt;
    if (*ms < 80) return Color::srgb_u8(95, 211, 138);
    if (*ms < 200) return Color::srgb_u8(255, 192, 77);
    return Color::srgb_u8(255, 107, 94);
}

std::string ping_text(std::optional<std::uint32_t> ms) { return ms ? fmt::format("{} ms", *ms) : "\u2014"; }

// Says whether a chat line answers a teleport request. The first word alone counts and must match
// exactly, case included: " /tpaccept now" is an answer, "/tpaccepted" is not.
bool answers_request(std::string_view line) {
    const std::string_view t = base::trim(line, base::Spaces::Unicode);
    std::size_t end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\n' && t[end] != '\r') ++end;
    const std::string_view word = base::trim(t.substr(0, end), base::Spaces::Unicode);
    return word == "/tpaccept" || word == "/tpdeny";
}

// Spawns the root without its card. The root covers the whole window, so it is kept out of picking
// and the area around the card does not take the pointer. The sorted names and the own id wait in
// Unfilled until fill_players_tab can use them.
Entity sorted_player_list(engine::Commands& c, const std::vector<PlayerNameEntry>& players, std::optional<std::uint32_t> own) {
    Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.width = Val::percent(100);
    n.height = Val::percent(100);
    n.padding.top = Val::px(120);
    n.padding.bottom = Val::px(24);
    const Entity root = c.spawn(std::move(n));
    c.entity(root).insert(PlayersTabNode{});
    c.entity(root).insert(Unfilled{sort_players(players, own), own});
    c.entity(root).insert(ui_toolkit::Pickable::ignore());
    c.entity(root).insert(ui_toolkit::GlobalZIndex{45});
    return root;
}

void fill_players_tab(World& w) {
    const auto roots = hud::entities_with<Unfilled>(w);
    if (roots.empty()) return;
    const auto& fonts = w.resource<ui::UiFonts>();
    const auto* info = w.get_resource<game::mirror::ServerInfo>();
    engine::Commands c = w.commands();
    for (Entity root : roots) {
        // Taking the component off is what makes each root get its card once. A root spawned
        // before the fonts are ready keeps it and is filled on a later run, since the plugin holds
        // this system back until then.
        auto u = w.remove<Unfilled>(root);
        if (!u) continue;
        spawn_panel(c, root, fonts, info, *u, w.resource<SentRequests>(), w.resource<Incoming>());
    }
}

// Switches the teleport button of one player in place, without rebuilding the list: restore makes
// it ready to ask again, otherwise it is disabled and reads as sent. Its components must change
// together, or the look and the behaviour would disagree. With the tab closed there is no button
// to find, and spawn_panel reads the state from SentRequests at the next opening.
void tp_button_label(World& w, std::uint32_t id, bool restore) {
    engine::Commands c = w.commands();
    for (Entity b : hud::entities_with<TpSlot>(w)) {
        if (w.get<TpSlot>(b)->id != id) continue;
        if (restore) {
            c.entity(b).remove<ui_toolkit::InteractionDisabled>();
            c.entity(b).insert(ui_toolkit::Button{});
            c.entity(b).insert(TpButton{id});
        } else {
            c.entity(b).remove<ui_toolkit::Button>();
            c.entity(b).remove<TpButton>();
            c.entity(b).insert(ui_toolkit::InteractionDisabled{});
        }
        for (Entity t : w.children(b))
            if (w.has<ui_toolkit::Text>(t)) hud::set_text(w, t, restore ? ASK_TEXT : SENT_TEXT);
    }
}

void TogglePlayersTab::operator()(World& w) {
    const auto& tab = w.resource<play::PlayersTab>();
    const auto* overlays = w.get_resource<ui::Overlays>();
    // True when an overlay is up that takes the player out of play. On opening, the palette is let
    // through because it is closed further down; once the tab is open it blocks like the others.
    const auto blocking = [&](bool palette_blocks) {
        if (!overlays) return false;
        return std::any_of(overlays->kinds.begin(), overlays->kinds.end(), [&](std::uint8_t k) {
            return !play::overlay_lets_play(k) && (palette_blocks || k != KIND_PALETTE);
        });
    };
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const bool held = keys && keys->is_pressed({SDLK_TAB});
    const bool pressed = keys && keys->just_pressed.contains({SDLK_TAB});
    // An incoming request counts like a change of names, because it swaps a row's button for
    // Accept and Decline, or back.
    const bool names_changed = w.resource_changed<game::mirror::PlayerNames>() || w.resource_changed<Incoming>();
    const bool first = !seen_;
    seen_ = true;
    if (tab.open) {
        // Something else has taken the screen: the tab closes without locking the cursor again,
        // which leaves the cursor to what came up.
        if (play::chat_open(w) || play::admin_open(w) || blocking(true)) {
            w.resource_mut<play::PlayersTab>() = play::PlayersTab{false, false};
            close_tab(w);
            return;
        }
        // Goes by the key's state and not by a release event, so the tab also closes if the
        // release itself was not seen.
        if (!held) {
            // Copied first: tab refers to the resource that the next line overwrites, and would
            // then read false.
            const bool relock = tab.restore_cursor_lock;
            w.resource_mut<play::PlayersTab>() = play::PlayersTab{false, false};
            if (relock) w.resource_mut<Grab>() = Grab{Grab::Mode::Locked, false};
            close_tab(w);
            return;
        }
        if (names_changed && !first) rebuild(w, false);
        return;
    }
    // Opening needs a fresh press. After another screen has closed the tab, a Tab key still held
    // down does not bring it back.
    if (!pressed || play::chat_open(w) || play::admin_open(w) || blocking(false)) return;
    bool relock = w.has_resource<Grab>() && w.resource<Grab>().mode != Grab::Mode::None;
    if (overlays && std::find(overlays->kinds.begin(), overlays->kinds.end(), KIND_PALETTE) != overlays->kinds.end()) {
        std::erase(w.resource_mut<ui::Overlays>().kinds, KIND_PALETTE);
        if (auto* palette = w.get_resource_mut<hud::hotbar::Palette>()) {
            // The palette may have freed the cursor itself and noted that it has to be locked
            // again. The tab takes that duty over, and clearing the palette's note keeps it from
            // locking the cursor while the list needs the mouse.
            relock = relock || palette->restore_cursor_lock;
            palette->restore_cursor_lock = false;
            // The palette's own clean-up may have run this frame already; a hover left standing
            // would turn the next frame's digit into putting the tile's item on the hotbar.
            palette->hovered.reset();
        }
    }
    w.resource_mut<play::PlayersTab>() = play::PlayersTab{true, relock};
    if (w.has_resource<Grab>()) w.resource_mut<Grab>() = Grab{Grab::Mode::None, true};
    rebuild(w, true);
}

// A press is the kit's activation (released over the button): a click whose press and release
// land in one frame never shows the pressed state.
void send_tp_requests(World& w) {
    if (!tab_open(w)) return;
    // Ids are gathered first and sent after the reading is done. The activated entity may be gone
    // by now, for instance after a rebuild, so it is checked before its component is read.
    std::vector<std::uint32_t> ids;
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>())
        if (const auto* b = w.is_alive(a.entity) ? w.get<TpButton>(a.entity) : nullptr) ids.push_back(b->id);
    for (std::uint32_t id : ids) w.send(game::protocol::players::TpaRequest{id});
}

// Sends the answer as the chat command a player would type. It carries no id;
// TrackIncomingRequests, later in the chain, sees the same message and clears the request.
void answer_tp_requests(World& w) {
    if (!tab_open(w)) return;
    std::vector<Answer::Value> answers;
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>())
        if (const auto* b = w.is_alive(a.entity) ? w.get<Answer>(a.entity) : nullptr) answers.push_back(b->value);
    for (Answer::Value a : answers)
        w.send(game::protocol::chat::ChatSend{a == Answer::Accept ? "/tpaccept" : "/tpdeny"});
}

void age_sent_requests(World& w) {
    const Duration now = now_of(w);
    std::vector<std::uint32_t> asked;
    for (const auto& r : w.read<game::protocol::players::TpaRequest>()) asked.push_back(r.target);
    if (!asked.empty()) {
        auto& list = w.resource_mut<SentRequests>().requests;
        for (std::uint32_t id : asked) {
            // Asking the same player again replaces the earlier entry, so there is one entry per
            // id and its lifetime starts anew.
            std::erase_if(list, [&](const SentRequest& r) { return r.id == id; });
            list.push_back({id, now});
        }
        for (std::uint32_t id : asked) tp_button_label(w, id, false);
    }
    // Removes one expired entry per pass and searches again from the start, since the removal
    // makes the iterators unusable.
    for (;;) {
        const auto& list = w.resource<SentRequests>().requests;
        const auto old = std::find_if(list.begin(), list.end(), [&](const SentRequest& r) {
            return r.at <= now && whole_seconds_at_least(now - r.at, SENT_LIFETIME);
        });
        if (old == list.end()) break;
        // Copied before the entry is overwritten by the last one. The list's order carries no
        // meaning, so swapping and popping is enough.
        const std::uint32_t id = old->id;
        auto& m = w.resource_mut<SentRequests>().requests;
        const auto at = m.begin() + (old - list.begin());
        *at = m.back();
        m.pop_back();
        tp_button_label(w, id, true);
    }
}

void TrackIncomingRequests::operator()(World& w) {
    const Duration now = now_of(w);
    // Works on a copy and writes it back at the end if it differs. TogglePlayersTab rebuilds the
    // open list whenever Incoming counts as changed, so it should not be touched for nothing.
    std::optional<IncomingRequest> copy = w.resource<Incoming>().request;
    // Answers are applied before the new chat lines, so a request that arrives in the same run as
    // an answer to an older one is kept.
    for (const auto& sent : w.read<game::protocol::chat::ChatSend>())
        if (answers_request(sent.text)) copy.reset();
    if (w.resource_changed<game::mirror::ChatLog>()) {
        const auto& log = w.resource<game::mirror::ChatLog>();
        const auto* names = w.get_resource<game::mirror::PlayerNames>();
        // Lines up to the stamp were handled in an earlier run. Of several new requests the last
        // one in the log wins, because each replaces the one before.
        for (const auto& line : log.lines) {
            if (line.received <= stamp_ || !names) continue;
            const auto asker = hud::teleport_asker(line, *names);
            if (!asker) continue;
            for (const auto& p : names->players)
                if (p.name == *asker) copy = IncomingRequest{p.id, line.received};
        }
        if (!log.lines.empty()) stamp_ = std::max(stamp_, log.lines.back().received);
    }
    if (copy && copy->at <= now && whole_seconds_at_least(now - copy->at, INCOMING_LIFETIME)) copy.reset();
    if (copy != w.resource<Incoming>().request) w.resource_mut<Incoming>().request = copy;
}

void RefreshPlayerRows::operator()(World& w) {
    // Without such a text the tab is closed or its card not yet built, and the gathering below is
    // spared.
    if (!hud::entities_with<DistanceText>(w).size()) return;
    const Duration now = now_of(w);
    // Freshly built rows are filled at once instead of showing dashes until the interval is over;
    // after that the refresh runs every ROW_REFRESH.
    if (!hud::any_added<PingText>(w) && next_ && now < *next_) return;
    next_ = now + ROW_REFRESH;
    // Where each other player is drawn: its body, 0.9 m above the feet, like the own position
    // below, so that two players side by side read 0 m and not the height between feet and body.
    std::vector<std::pair<std::uint32_t, glm::vec3>> remote;
    w.query<const game::protocol::PlayerId, const renderer::hierarchy::Transform>().with<game::mirror::RemoteBuffer>().each(
        [&](const game::protocol::PlayerId& id, const renderer::hierarchy::Transform& t) { remote.push_back({id.value, t.translation}); });
    // Ordered by id for the binary search that each row makes below.
    std::sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto own = own_id(w);
    std::optional<glm::vec3> me;
    if (const auto* p = w.get_resource<game::client_net::PredictedPlayer>())
        me = glm::vec3(p->current.pos.x, p->current.pos.y + 0.9f, p->current.pos.z);
    for (Entity e : hud::entities_with<DistanceText>(w)) {
        const std::uint32_t id = w.get<DistanceText>(e)->id;
        const auto at = std::lower_bound(remote.begin(), remote.end(), id, [](const auto& r, std::uint32_t v) { return r.first < v; });
        std::string s = "\u2014";
        // The dash stays for the own row, for a player with no body in the world and while the own
        // position is unknown. The search returns the first id not below the wanted one, so
        // equality must be checked: looking for 5 among 3 and 8 finds 8.
        if (me && !(own && *own == id) && at != remote.end() && at->first == id) s = distance_text(glm::length(at->second - *me));
        hud::set_text(w, e, s);
    }
    const auto* table = w.get_resource<game::mirror::PlayerPingTable>();
    const auto* client = w.get_resource<game::replication::ReplicationClient>();
    // The own ping comes from the transport's round trip, rounded and held between 0 and 65535;
    // the others come from the server's table. Text and dot both use this lookup, so they agree.
    const auto ping_of = [&](std::uint32_t id) -> std::optional<std::uint32_t> {
        if (own && *own == id) {
            if (!client) return std::nullopt;
            const double ms = std::round(client->stats.rtt_ms);
            return static_cast<std::uint32_t>(std::clamp(ms, 0.0, 65535.0));
        }
        if (!table) return std::nullopt;
        for (const auto& p : table->pings)
            if (p.id == id) return p.ping;
        return std::nullopt;
    };
    for (Entity e : hud::entities_with<PingText>(w)) hud::set_text(w, e, ping_text(ping_of(w.get<PingText>(e)->id)));
    for (Entity e : hud::entities_with<PingDot>(w))
        hud::set_background(w, e, ping_color(ping_of(w.get<PingDot>(e)->id)).value_or(Color::transparent()));
}

namespace {

// The tab's open and close sounds, on a change of its open flag.
struct TabCue {
    // Empty until the first run, which tells a tab that is closed at the start from one that has
    // just been closed.
    std::optional<bool> seen;
    void operator()(World& w) {
        const bool open = w.resource<play::PlayersTab>().open;
        const bool first = !seen.has_value();
        // On the first run just an open tab sounds; later any change does, with cue 1 for opening
        // and 2 for closing.
        if ((first && open) || (!first && open != *seen)) w.send(ui::UiCue{static_cast<std::uint8_t>(open ? 1 : 2)});
        seen = open;
    }
};

}  // namespace

void PlayersTabPlugin::build(engine::App& app) const {
    using engine::system;
    if (!app.world().has_resource<play::PlayersTab>()) app.insert_resource(play::PlayersTab{});
    if (!app.world().has_resource<play::AdminPanel>()) app.insert_resource(play::AdminPanel{});
    app.add_message<game::protocol::players::TpaRequest>();
    app.add_message<game::protocol::chat::ChatSend>();
    app.add_message<ui::UiCue>();
    // The order carries data: the toggle spawns the root that is filled next, the request sender
    // comes before the system that records requests, and the answer sender before the one that
    // clears the incoming request. The toggle alone depends on the playing screen; the request
    // systems also run with the tab closed, so requests expire then too.
    app.add_systems(engine::Update,
                    engine::chain(system("client::players_tab::toggle_players_tab", TogglePlayersTab{})
                                      .run_if([](World& w) { return hud::screen_playing(w); }),
                                  system("client::players_tab::tab_cue", TabCue{}),
                                  system("client::players_tab::fill_players_tab", fill_players_tab)
                                      .run_if(engine::resource_exists<ui::FontsReady>())
                                      .run_if(engine::resource_exists<SentRequests>())
                                      .run_if(engine::resource_exists<Incoming>()),
                                  system("client::players_tab::send_tp_requests", send_tp_requests),
                                  system("client::players_tab::answer_tp_requests", answer_tp_requests),
                                  system("client::players_tab::age_sent_requests", age_sent_requests),
                                  system("client::players_tab::track_incoming_requests", TrackIncomingRequests{}),
                                  system("client::players_tab::refresh_player_rows", RefreshPlayerRows{}))
                        .in_set(ui::UI_SET)
                        .after("client::shell::close_overlay_on_escape"));
    // Inserted just when absent, so a value put there earlier survives.
    if (!app.world().has_resource<SentRequests>()) app.insert_resource(SentRequests{});
    if (!app.world().has_resource<Incoming>()) app.insert_resource(Incoming{});
}

}  // namespace client::players_tab
