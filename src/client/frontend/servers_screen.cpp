/*
 * Shows the saved servers with their live status and lets the player join, add, edit and remove
 * them. ServersScreen exists while the screen is open and holds the selection, the row entities
 * and the revisions last drawn. One ordered chain of systems handles presses and Enter first, then
 * rebuilds the rows if the list's revision moved, and refills their texts if the status query
 * moved. Joining parses the address, waits in PendingJoin for the host lookup and then hands the
 * result to the shell. Entities are spawned and despawned through the command queue while
 * resources change at once, so the two can differ for part of a frame.
 */
#include "client/frontend/servers_screen.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/panel_kit.hpp"
#include "client/frontend/server_list.hpp"
#include "client/shell/fades.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

constexpr Color SOFT = Color::srgba(1, 1, 1, 0.8f);
constexpr Color GREEN = Color::srgb_u8(95, 211, 138);
constexpr Color AMBER = Color::srgb_u8(255, 192, 77);
constexpr Color RED = Color::srgb_u8(255, 107, 94);
constexpr Color WARNING = Color::srgb_u8(255, 194, 122);
constexpr Color ADDR_MESSAGE = Color::srgb_u8(255, 194, 122);
constexpr std::string_view DASH = "\u2014";
constexpr std::int32_t KEY_RETURN = 13;
constexpr std::int32_t KEY_KP_ENTER = 0x40000058;  // the keypad's Enter submits as the main one does
constexpr std::int32_t KEY_ESCAPE = 27;
// Used by the headings and by each row, which are separate grids and line up because they share
// these fractions. They add up to 6.4, so the server column gets 2.2 / 6.4, about 34 % of the
// width.
const std::vector<ui_toolkit::GridTrack> COLUMNS{ui_toolkit::GridTrack::fr(2.2f), ui_toolkit::GridTrack::fr(1.4f),
                                                 ui_toolkit::GridTrack::fr(1.0f), ui_toolkit::GridTrack::fr(0.8f),
                                                 ui_toolkit::GridTrack::fr(1.0f)};

// Lets through what valid_label accepts: it shuts out the same control ranges, 0 to 31 and 127 to
// 159.
bool printable(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }

Entity text(ui::Parent p, const ui::UiFonts& fonts, std::string s, ui::UiFamily family, std::uint16_t weight, float size,
            Color colour) {
    return ui::spawn_text(p, std::move(s), ui::kit_font(fonts, family, weight, size), colour, 0.0f, 1.3f);
}

// A kit field whose editor takes the printable filter; the placeholder, when
// given, sits inside it.
Entity field(ui::Parent p, const ui::UiFonts& fonts, std::string_view id, std::string_view start, float width,
             std::size_t cap, std::optional<std::string_view> placeholder, bool autofocus) {
    // The frame carries the id and the size, while the text lives in an editor that is the frame's
    // child. Code that starts from one has to step to the other.
    const Entity frame = ui::text_field(p, fonts, id, start, width, cap);
    // Enter joins from the address bar and saves from a dialog's fields.
    ui::ends_line_on_enter(p.commands, frame);
    if (placeholder) {
        Node pn;
        // Taken out of the layout, so the placeholder lies over the editor and does not push it
        // aside.
        pn.position_type = ui_toolkit::PositionType::Absolute;
        pn.left = Val::px(16);
        const Entity ph = ui::spawn_text({p.commands, frame}, std::string(*placeholder),
                                         ui::kit_font(fonts, ui::UiFamily::Mono, 400, 16.0f), SOFT);
        p.commands.entity(ph).insert(pn);
        p.commands.entity(ph).insert(Placeholder{});
    }
    // Queued because the frame's children can be walked only once the commands that spawn them
    // have run. By then the frame may have been despawned, hence the check.
    p.commands.add([frame, autofocus](engine::World& w) {
        if (!w.is_alive(frame)) return;
        for (Entity child : w.children(frame))
            if (auto* ed = w.get_mut<ui_toolkit::EditableText>(child)) {
                ed->filter = printable;
                if (autofocus)
                    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = child;
            }
    });
    return frame;
}

// The frame's UiId of a kit field's editor.
std::optional<std::string> field_id(engine::World& w, Entity editor) {
    // Key presses arrive with the editor's entity, but the id sits on its parent frame. Anything
    // that is not a live editor in a frame with an id gives nullopt, which equals no id in the
    // caller's comparisons.
    if (!w.is_alive(editor) || !w.has<ui_toolkit::EditableText>(editor)) return std::nullopt;
    const Entity frame = w.parent(editor);
    const auto* id = frame.is_none() ? nullptr : w.get<ui::UiId>(frame);
    if (!id) return std::nullopt;
    return id->text;
}

// Starts at the entity itself and climbs to the dialog that holds it. Once close_dialog has taken
// the ServerDialog component away the climb finds nothing, so later presses on that dialog's
// buttons in the same frame are dropped.
Entity find_up(engine::World& w, Entity e) {
    for (; !e.is_none() && w.is_alive(e); e = w.parent(e))
        if (w.has<ServerDialog>(e)) return e;
    return Entity::none();
}

game::net::SocketAddr socket_of(const platform::IpEndpoint& e) {
    // For V4 the first four bytes of ip are the address; the rest are not looked at.
    return e.family == platform::IpEndpoint::Family::V4 ? game::net::SocketAddr::v4(e.ip[0], e.ip[1], e.ip[2], e.ip[3], e.port)
                                                        : game::net::SocketAddr::v6(e.ip, e.port);
}

void set_colour(engine::World& w, Entity e, Color want) {
    // Compares through the read-only get and asks for write access only on a difference, so
    // calling this again with the same colour writes nothing. An entity without the component is
    // left alone.
    if (auto* c = w.get<ui_toolkit::TextColor>(e); c && !(c->color == want)) w.get_mut<ui_toolkit::TextColor>(e)->color = want;
}

void set_background(engine::World& w, Entity e, Color want) {
    if (const auto* b = w.get<ui_toolkit::BackgroundColor>(e); b && !(b->color == want))
        w.get_mut<ui_toolkit::BackgroundColor>(e)->color = want;
}

void set_border(engine::World& w, Entity e, Color want) {
    const auto* b = w.get<ui_toolkit::BorderColor>(e);
    // The four sides are stored separately, so one that differs is enough to write them all.
    if (!b || (b->left == want && b->right == want && b->top == want && b->bottom == want)) return;
    *w.get_mut<ui_toolkit::BorderColor>(e) = ui_toolkit::BorderColor::all(want);
}

// Keeps just the entities that later systems must reach: the root, the table and the four buttons
// that get enabled and disabled. The other widgets are recognised by their UiId when pressed or
// read.
ServersScreen spawn_servers_screen(engine::Commands& c, const ui::UiFonts& fonts, const ui::IconSet* icons) {
    ServersScreen s;
    Node rn = full_node();
    rn.overflow = ui_toolkit::Overflow::Clip;
    s.root = ui::spawn_node({c, Entity::none()}, rn);
    c.entity(s.root).insert(ui_toolkit::GlobalZIndex{50});
    c.entity(s.root).insert(ServersRoot{});
    const Entity art = ui::spawn_node({c, s.root}, full_node());
    c.entity(art).insert(KeyArt{});
    c.entity(art).insert(ui::UiId{"servers.art"});
    // The art covers the whole screen, so it is left out of picking and takes no clicks or hover.
    c.entity(art).insert(ui_toolkit::Pickable::ignore());

    Node pn = full_node();
    pn.padding = {Val::px(96), Val::px(96), Val::px(64), Val::px(64)};
    pn.flex_direction = ui_toolkit::FlexDirection::Column;
    pn.row_gap = Val::px(32);
    const Entity page = ui::spawn_node({c, s.root}, pn);
    // A sibling of the art spawned after it: the page's half-clear ink darkens the picture behind
    // the text.
    c.entity(page).insert(ui_toolkit::BackgroundColor{ui::swatch::ink(0.58f)});
    ui::back_button({c, page}, fonts, icons, "servers.back", "Multiplayer", "servers.title");

    Node bar;
    bar.padding = {Val::px(24), Val::px(24), Val::px(20), Val::px(20)};
    bar.column_gap = Val::px(12);
    bar.align_items = ui_toolkit::AlignItems::End;
    bar.border = ui_toolkit::UiRect::all(Val::px(1));
    bar.flex_shrink = 0.0f;
    const Entity address_bar = ui::spawn_node({c, page}, bar);
    c.entity(address_bar).insert(ui::UiId{"servers.bar"});
    glass(c, address_bar);
    Node grow;
    grow.flex_grow = 1.0f;
    grow.flex_direction = ui_toolkit::FlexDirection::Column;
    grow.row_gap = Val::px(8);
    // Not wider than the bar leaves it: a long address scrolls inside its field rather than
    // widening the column and pushing Join off the window.
    Node left_column = grow;
    left_column.min_width = Val::px(0);
    const Entity left = ui::spawn_node({c, address_bar}, left_column);
    text({c, left}, fonts, "Join by address", ui::UiFamily::Sans, 600, 15, Color::white());
    const Entity addr =
        field({c, left}, fonts, "servers.address", "", 200, MAX_ADDRESS_BYTES, "host:port, for example 192.168.1.20:24650", false);
    // The 200 passed above is just a starting width. Once the frame exists, its node is set to
    // fill the column at a height of 56 px.
    c.add([addr](engine::World& w) {
        if (auto* n = w.get_mut<Node>(addr)) {
            n->width = Val::percent(100);
            n->height = Val::px(56);
        }
    });
    ui::text_button({c, address_bar}, fonts, {"servers.join_address", ui::Look::Primary}, "Join", {56, 27, 18, 700}, false);

    Node gn;
    gn.flex_grow = 1.0f;
    // A flex item is by default no smaller than its content. Without this zero here and on the
    // table below, a long list would stretch the panel and push the buttons at its foot out of the
    // window.
    gn.min_height = Val::px(0);
    gn.flex_direction = ui_toolkit::FlexDirection::Column;
    gn.padding = {Val::px(16), Val::px(16), Val::px(12), Val::px(12)};
    gn.border = ui_toolkit::UiRect::all(Val::px(1));
    const Entity panel = ui::spawn_node({c, page}, gn);
    c.entity(panel).insert(ui::UiId{"servers.glass"});
    glass(c, panel);
    Node hn;
    hn.display = ui_toolkit::Display::Grid;
    hn.grid_template_columns = COLUMNS;
    hn.padding = {Val::px(16), Val::px(16), Val::px(12), Val::px(12)};
    const Entity headings = ui::spawn_node({c, panel}, hn);
    c.entity(headings).insert(ui::UiId{"servers.columns"});
    for (const char* h : {"SERVER", "WORLD", "PLAYERS", "PING", "VERSION"})
        text({c, headings}, fonts, h, ui::UiFamily::Sans, 700, 14, SOFT);
    Node tn;
    tn.flex_grow = 1.0f;
    tn.min_height = Val::px(0);
    tn.flex_direction = ui_toolkit::FlexDirection::Column;
    // Rows beyond the table's height are cut off and reached through the ScrollPosition inserted
    // below.
    tn.overflow = ui_toolkit::Overflow::Clip;
    s.table = ui::spawn_node({c, panel}, tn);
    c.entity(s.table).insert(ui::UiId{"servers.table"});
    c.entity(s.table).insert(ui_toolkit::ScrollPosition{});

    Node row;
    row.padding = {Val::px(4), Val::px(4), Val::px(12), Val::px(4)};
    row.column_gap = Val::px(12);
    row.flex_shrink = 0.0f;
    // The list's own buttons sit at the foot of its glass.
    const Entity buttons = ui::spawn_node({c, panel}, row);
    s.join = ui::text_button({c, buttons}, fonts, {"servers.join", ui::Look::Primary}, "Join server", {56, 31, 18, 700}, false);
    s.add = ui::text_button({c, buttons}, fonts, {"servers.add", ui::Look::Secondary}, "Add server", {56, 22, 18, 600}, false);
    s.edit = ui::text_button({c, buttons}, fonts, {"servers.edit", ui::Look::Secondary}, "Edit", {56, 22, 18, 600}, false);
    s.remove = ui::text_button({c, buttons}, fonts, {"servers.remove", ui::Look::Danger}, "Remove", {56, 22, 18, 600}, false);
    // An empty node that takes up the free width, which moves Refresh to the right end of the row.
    ui::spawn_node({c, buttons}, grow);
    ui::text_button({c, buttons}, fonts, {"servers.refresh", ui::Look::Secondary}, "Refresh", {56, 22, 18, 600}, false);
    shell::queue_fade_in(c, s.root);
    return s;
}

// What differs between the two dialogs. With fields set it is a form of name and address; without,
// a plain question. The views point at string literals in both callers, while body is owned
// because the remove dialog formats its text.
struct DialogText {
    std::string_view id, title;
    std::string body;
    std::string_view confirm_id, confirm;
    ui::Look confirm_look = ui::Look::Primary;
    std::optional<std::pair<std::string, std::string>> fields;
};

void spawn_server_dialog(engine::Commands& c, const ui::UiFonts& fonts, Entity parent, ServerDialog value,
                         const DialogText& d) {
    const DialogNodes nodes = spawn_dialog(c, parent, fonts, d.id, d.title);
    // Put on the same entity as the modal root, so a climb from either button reaches it. Its row
    // says which entry the dialog is about; none means a new one.
    c.entity(nodes.root).insert(value);
    const Entity panel = nodes.panel;
    ui::spawn_text({c, panel}, d.body, ui::kit_font(fonts, ui::UiFamily::Sans, 400, 16.0f), SOFT);
    if (d.fields) {
        text({c, panel}, fonts, "Name", ui::UiFamily::Sans, 600, 15, Color::white());
        field({c, panel}, fonts, "server.name", d.fields->first, 470, 128, std::nullopt, true);
        text({c, panel}, fonts, "Address", ui::UiFamily::Sans, 600, 15, Color::white());
        field({c, panel}, fonts, "server.addr", d.fields->second, 470, MAX_ADDRESS_BYTES, std::nullopt, false);
        // Starts empty. sync_server_dialog writes the parser's refusal into it as the player
        // types.
        const Entity hint = text({c, panel}, fonts, "", ui::UiFamily::Sans, 400, 15, ADDR_MESSAGE);
        c.entity(hint).insert(AddrHint{});
        // The refusal quotes the host as typed, which may hold no break at all.
        c.entity(hint).insert(ui_toolkit::BreakLongWords{});
    }
    Node row;
    row.column_gap = Val::px(12);
    row.justify_content = ui_toolkit::JustifyContent::End;
    const Entity buttons = ui::spawn_node({c, panel}, row);
    const Entity cancel = ui::button({c, buttons}, fonts, "server.cancel", ui::Look::Warning, "Cancel", 160);
    const Entity ok = ui::button({c, buttons}, fonts, d.confirm_id, d.confirm_look, d.confirm, 160);
    for (const Entity b : {cancel, ok}) {
        c.entity(b).insert(ui_toolkit::TabIndex{0});
        c.entity(b).insert(ui::MenuButton{});
    }
    // A question has no field to take the keyboard, so the focus starts on Cancel and not on the
    // button that removes. In a form the name field has asked for it above.
    if (!d.fields)
        c.add([cancel](engine::World& w) {
            if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = cancel;
        });
}

constexpr std::string_view ADDRESS_HINT =
    "A name of 1 to 32 characters and an address, host:port (port 24650 if left out).";

// An empty row with a null entry adds; a row with its entry edits. The entry's strings are copied
// into the dialog's text, so the pointer into the list is not needed after the call.
void open_server_dialog(engine::World& w, std::optional<std::size_t> row, const ServerEntry* entry) {
    engine::Commands c = w.commands();
    DialogText d{"server.dialog", entry ? "Edit server" : "Add server", std::string(ADDRESS_HINT), "server.save", "Save"};
    d.fields = entry ? std::pair{entry->name, entry->addr} : std::pair{std::string(), std::string()};
    spawn_server_dialog(c, w.resource<ui::UiFonts>(), w.resource<ServersScreen>().root, ServerDialog{row}, d);
}

void open_remove_dialog(engine::World& w, std::size_t row, const ServerEntry& entry) {
    engine::Commands c = w.commands();
    DialogText d{"server.remove.dialog", "Remove server?", fmt::format("\"{}\" leaves the server list.", entry.name),
                 "server.remove.ok", "Remove", ui::Look::Danger, std::nullopt};
    spawn_server_dialog(c, w.resource<ui::UiFonts>(), w.resource<ServersScreen>().root, ServerDialog{row}, d);
}

void store_list(engine::World& w) {
    // A failed write costs the player a warning and nothing else: the change stays in the list in
    // memory, and the next save writes the list as it then is.
    if (auto saved = save_server_list(w.resource_mut<Servers>(), w.get_resource<shell::SettingsFile>()); !saved)
        w.send(ui::Toast{"Could not save the server list: " + saved.error().message, ui::ToastKind::Warning});
}

// The despawn waits for the command queue, so the dialog stops being one at once: a second
// press of Remove or Enter in the same frame would otherwise act on the list again.
void close_dialog(engine::World& w, Entity root) {
    if (!w.is_alive(root)) return;
    (void)w.remove<ServerDialog>(root);
    w.commands().despawn(root);
}

void save_server(engine::World& w) {
    // Enter in a field comes here as well as the Save button, so the dialog is looked up by its
    // component and not from a pressed entity. With none open nothing is saved.
    const auto* dialogs = w.storage<ServerDialog>();
    if (!dialogs || dialogs->entities().empty()) return;
    const Entity root = dialogs->entities().front();
    const std::string name = ui::read_field_text(w, "server.name").value_or("");
    const std::string addr = ui::read_field_text(w, "server.addr").value_or("");
    // Checked again here because Enter does not pass through the Save button, whose disabled state
    // therefore stops nothing.
    if (!valid_label(name, SERVER_NAME_CHARS) || !parse_server_address(addr)) return;
    // The name cannot become empty by trimming, as valid_label has refused blank text.
    const ServerEntry entry{std::string(base::trim(name, base::Spaces::Unicode)),
                            std::string(base::trim(addr, base::Spaces::Unicode))};
    auto& servers = w.resource_mut<Servers>();
    // The index the entry ends up at, which becomes the selection. With five entries a new one
    // lands at 5. It stays empty if the edited row is gone or the list is full, and nothing is
    // then changed in the list.
    std::optional<std::size_t> stored;
    if (const auto row = w.get<ServerDialog>(root)->row) {
        if (*row < servers.entries.size()) {
            servers.entries[*row] = entry;
            stored = *row;
        }
    } else if (servers.entries.size() < MAX_SERVERS) {
        servers.entries.push_back(entry);
        stored = servers.entries.size() - 1;
    }
    store_list(w);
    // Set before the rows are rebuilt later in the chain. The rebuild keeps an index that is
    // within the list, so the saved server is the one highlighted.
    if (auto* screen = w.get_resource_mut<ServersScreen>()) screen->selected = stored;
    restart_status_queries(w);
    close_dialog(w, root);
}

void remove_server(engine::World& w, Entity root) {
    const auto* dialog = w.get<ServerDialog>(root);
    // A dialog without a row belongs to Add and has nothing to remove.
    if (!dialog || !dialog->row) return;
    auto& servers = w.resource_mut<Servers>();
    const std::size_t row = *dialog->row;
    if (row < servers.entries.size()) servers.entries.erase(servers.entries.begin() + std::ptrdiff_t(row));
    store_list(w);
    if (auto* screen = w.get_resource_mut<ServersScreen>()) {
        const auto& entries = w.resource<Servers>().entries;
        // Keeps the selection at the same place, or moves it to the new last row. Of three
        // servers, removing index 1 leaves 1 selected, now the server that followed; removing
        // index 2 gives min(2, 1), so 1. An emptied list has no selection.
        screen->selected = entries.empty() ? std::nullopt : std::optional<std::size_t>(std::min(row, entries.size() - 1));
    }
    // Statuses are matched to servers by position. After a removal the old ones would stand one
    // row off, so the query is built anew from the list.
    restart_status_queries(w);
    close_dialog(w, root);
}

// An empty found is passed on as an empty address, not dropped, so the shell is told about a
// lookup that gave no address as well.
void finish_join(engine::World& w, const std::string& target, std::optional<platform::IpEndpoint> found) {
    std::optional<game::net::SocketAddr> address;
    if (found) address = socket_of(*found);
    shell::join_listed_server(w, target, address);
}

void join_selected(engine::World& w) {
    const auto& screen = w.resource<ServersScreen>();
    const auto& servers = w.resource<Servers>();
    if (!screen.selected || *screen.selected >= servers.entries.size()) return;
    const std::size_t i = *screen.selected;
    const auto* q = w.get_resource<StatusQuery>();
    // A row the query does not cover counts as still asking. That is not incompatible, so a server
    // can be joined before it has answered.
    const RowStatus status = q && i < q->rows.size() ? q->rows[i].status : RowStatus{Asking{}};
    // A second guard beside the disabled Join button: a server whose reply named another protocol
    // is not joined from the list.
    if (server_row_view(servers.entries[i], status).incompatible) return;
    begin_join(w, servers.entries[i].addr);
}

}  // namespace

std::string join_target_text(std::string_view host, std::uint16_t port) {
    // An IPv6 host needs brackets, or its own colons would run into the port's: "::1" with 24650
    // becomes "[::1]:24650", which parse_server_address reads back to the same host and port.
    return host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// Works out a row's texts and colours without touching the world. Until a reply comes the title is
// the name saved by the player; after it, the name the server reports.
RowView server_row_view(const ServerEntry& entry, const RowStatus& status) {
    const std::string dash(DASH);
    if (std::holds_alternative<Asking>(status))
        return {entry.name, "Asking for status", dash, dash, dash, dash, Color::transparent(), 1.0f, false};
    if (std::holds_alternative<NoReply>(status))
        return {entry.name, "No status reply", dash, dash, "offline", dash, RED, 0.6f, false};
    const Reply& r = std::get<Reply>(status);
    RowView v;
    v.title = r.reply.name;
    // A server without a message shows its address, as typed, in that place.
    v.subtitle = r.reply.motd.empty() ? entry.addr : r.reply.motd;
    v.world = r.reply.worldgen;
    v.players = fmt::format("{} / {}", r.reply.players, r.reply.max_players);
    v.ping = fmt::format("{} ms", r.ping_ms);
    v.incompatible = r.reply.protocol != STATUS_PROTOCOL;
    v.version = v.incompatible ? "Different game version" : r.reply.version;
    // The bounds belong to the slower colour: 79 ms is green, 80 is amber, 199 is still amber and
    // 200 is red.
    v.dot = r.ping_ms < 80 ? GREEN : r.ping_ms < 200 ? AMBER : RED;
    return v;
}

void begin_join(engine::World& w, std::string_view text) {
    // One join at a time: until the pending one is resolved or dropped, further presses do
    // nothing, even for another server.
    if (w.has_resource<PendingJoin>()) return;
    auto address = parse_server_address(text);
    if (!address) {
        w.send(ui::Toast{"Cannot join: " + address.error(), ui::ToastKind::Warning});
        return;
    }
    // Inserted directly and not through the queue, so a second press in the same frame already
    // meets the check above. The lookup may take several frames, and poll_pending_join asks after
    // it.
    w.insert_resource(PendingJoin{address->host, address->port, HostLookup(address->host, address->port, LookupLane::Join)});
}

void poll_pending_join(engine::World& w) {
    auto& pending = w.resource_mut<PendingJoin>();
    auto found = pending.lookup.poll(w.get_resource_mut<HostResolver>());
    // Empty means the lookup is still running. A finished one may itself hold no address, and that
    // inner result goes on to finish_join.
    if (!found) return;
    // Built before the resource is removed, since pending refers into it. The queued command then
    // holds its own copies of the target and the result.
    const std::string target = join_target_text(pending.host, pending.port);
    w.remove_resource<PendingJoin>();
    w.commands().add([target, result = *found](engine::World& world) { finish_join(world, target, result); });
}

void restart_status_queries(engine::World& w) {
    // Replaces the whole query, so its rows are built from the entries as they stand now. Needed
    // after each change to the list, and it also serves as Refresh.
    w.insert_resource(from_servers(w.resource<Servers>().entries));
}

void open_servers(engine::World& w) {
    // The resource is there from the first call on, so opening twice in one frame builds a single
    // screen.
    if (w.has_resource<ServersScreen>()) return;
    engine::Commands c = w.commands();
    if (const auto* s = w.storage<MenuRoot>())
        for (Entity e : s->entities()) shell::close_screen_root<MenuRoot>(c, e);
    w.insert_resource(spawn_servers_screen(c, w.resource<ui::UiFonts>(), w.get_resource<ui::IconSet>()));
    restart_status_queries(w);
}

void servers_back(engine::World& w) {
    const auto* screen = w.get_resource<ServersScreen>();
    if (!screen) return;
    engine::Commands c = w.commands();
    // Reads the root out of the resource, so it must come before the resource is removed. The
    // check at the top makes a second call in the same frame end there.
    shell::close_screen_root<ServersRoot>(c, screen->root);
    w.remove_resource<ServersScreen>();
    w.remove_resource<StatusQuery>();
    // Without this a lookup still under way would finish later and join a server although the
    // player had gone back.
    w.remove_resource<PendingJoin>();
    // The focus may be on a widget of the screen being closed, so it is cleared before the menu is
    // shown.
    if (auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = Entity::none();
    show_main_menu(w);
}

// Builds rows with empty texts; sync_server_rows fills them in. Rows are replaced as a whole when
// the list's revision moves, and replies from servers alone do not lead here.
void rebuild_server_rows(engine::World& w) {
    auto& screen = w.resource_mut<ServersScreen>();
    const Servers& servers = w.resource<Servers>();
    if (screen.rows_built && screen.rows_revision == servers.revision) return;
    engine::Commands c = w.commands();
    for (const ServerRowNodes& r : screen.rows) c.despawn(r.row);
    screen.rows.clear();
    const ui::UiFonts& fonts = w.resource<ui::UiFonts>();
    for (std::size_t i = 0; i < servers.entries.size(); ++i) {
        Node rn;
        rn.display = ui_toolkit::Display::Grid;
        rn.grid_template_columns = COLUMNS;
        rn.align_items = ui_toolkit::AlignItems::Center;
        rn.padding = ui_toolkit::UiRect::all(Val::px(16));
        rn.border = ui_toolkit::UiRect::all(Val::px(2));
        rn.flex_shrink = 0.0f;
        ServerRowNodes n;
        n.row = ui::spawn_node({c, screen.table}, rn);
        auto ec = c.entity(n.row);
        ec.insert(ui_toolkit::BorderRadius::all(14));
        ec.insert(ui_toolkit::Button{});
        ec.insert(ui_toolkit::Interaction::None);
        ec.insert(ui_toolkit::Hovered{false});
        // Just the first four rows have an id of their own; the fifth and later share one. A press
        // is matched by the ServerRow component, so the shared id does not matter there.
        ec.insert(ui::UiId{i < 4 ? fmt::format("servers.row.{}", i) : std::string("servers.row")});
        ec.insert(ui::Activation{0});
        ec.insert(ServerRow{i});
        ec.insert(ui_toolkit::TabIndex{0});
        ec.insert(ui::MenuButton{});
        ec.insert(ui_toolkit::BackgroundColor{Color::transparent()});
        ec.insert(ui_toolkit::BorderColor::all(Color::transparent()));
        Node col;
        col.flex_direction = ui_toolkit::FlexDirection::Column;
        col.row_gap = Val::px(4);
        // A long name or message is cut at the column's edge and does not run into the next one.
        col.overflow = ui_toolkit::Overflow::Clip;
        const Entity names = ui::spawn_node({c, n.row}, col);
        n.title = text({c, names}, fonts, "", ui::UiFamily::Sans, 700, 20, Color::white());
        n.subtitle = text({c, names}, fonts, "", ui::UiFamily::Sans, 400, 15, SOFT);
        n.world = text({c, n.row}, fonts, "", ui::UiFamily::Mono, 400, 15, Color::white());
        n.players = text({c, n.row}, fonts, "", ui::UiFamily::Mono, 400, 15, Color::white());
        Node pr;
        pr.column_gap = Val::px(8);
        pr.align_items = ui_toolkit::AlignItems::Center;
        const Entity ping_row = ui::spawn_node({c, n.row}, pr);
        Node dn;
        dn.width = Val::px(10);
        dn.height = Val::px(10);
        n.dot = ui::spawn_node({c, ping_row}, dn);
        c.entity(n.dot).insert(ui_toolkit::BorderRadius::all(5));
        c.entity(n.dot).insert(ui_toolkit::BackgroundColor{Color::transparent()});
        n.ping = text({c, ping_row}, fonts, "", ui::UiFamily::Mono, 400, 15, Color::white());
        n.version = text({c, n.row}, fonts, "", ui::UiFamily::Mono, 400, 15, Color::white());
        // Limited to the first build after opening, and to ten rows: adding or editing a server
        // does not make the list fade in again.
        if (!screen.rows_built && i < 10) shell::queue_fade_in(c, n.row);
        screen.rows.push_back(n);
    }
    // With no selection the first row is taken, so a list that is not empty has one after a
    // rebuild. An index past the end moves to the last row: 4 with three rows becomes 2.
    if (screen.rows.empty()) screen.selected.reset();
    else screen.selected = std::min(screen.selected.value_or(0), screen.rows.size() - 1);
    screen.rows_built = true;
    screen.rows_revision = servers.revision;
    // Marks the new rows as not yet filled: a query at any other revision makes sync_server_rows,
    // next in the chain, write their texts.
    screen.shown_revision = 0;
}

void sync_server_rows(engine::World& w) {
    auto& screen = w.resource_mut<ServersScreen>();
    if (!screen.rows_built) return;
    const auto* q = w.get_resource<StatusQuery>();
    const std::uint64_t r = q ? q->revision : 0;
    // The revision alone is not enough: a restart puts in a new query, which might stand at the
    // number already shown. The change check catches that case.
    if (r == screen.shown_revision && !w.resource_changed<StatusQuery>()) return;
    screen.shown_revision = r;
    const auto& entries = w.resource<Servers>().entries;
    // Rows and entries are paired by index, so the loop stops at the shorter of the two.
    const std::size_t drawn = std::min(screen.rows.size(), entries.size());
    bool join_ok = false;
    for (std::size_t i = 0; i < drawn; ++i) {
        const ServerRowNodes& n = screen.rows[i];
        if (!w.is_alive(n.title)) continue;
        const RowStatus status = q && i < q->rows.size() ? q->rows[i].status : RowStatus{Asking{}};
        const RowView v = server_row_view(entries[i], status);
        const std::pair<Entity, const std::string*> texts[] = {{n.title, &v.title},     {n.subtitle, &v.subtitle},
                                                                {n.world, &v.world},     {n.players, &v.players},
                                                                {n.ping, &v.ping},       {n.version, &v.version}};
        for (const auto& [e, s] : texts) ui::set_text_if_changed(w, e, *s);
        // Scales the colour's own alpha and does not replace it. In a row that is offline, at 0.6,
        // the soft text at 0.8 comes out at 0.48.
        const auto faded = [&](Color c) { return c.with_alpha(c.a * v.alpha); };
        set_colour(w, n.title, faded(v.incompatible ? WARNING : Color::white()));
        set_colour(w, n.subtitle, faded(SOFT));
        for (const Entity e : {n.world, n.players, n.ping, n.version}) set_colour(w, e, faded(Color::white()));
        set_background(w, n.dot, faded(v.dot));
        // Join is offered if the selected row is drawn and its server has not reported another
        // protocol. A server that has not answered, or gave no reply, can still be tried.
        if (screen.selected == i && !v.incompatible) join_ok = true;
    }
    engine::Commands c = w.commands();
    ui::set_widget_enabled(c, screen.join, join_ok);
    // The list is full at MAX_SERVERS entries; save_server refuses a further one too.
    ui::set_widget_enabled(c, screen.add, entries.size() < MAX_SERVERS);
    ui::set_widget_enabled(c, screen.edit, screen.selected.has_value());
    ui::set_widget_enabled(c, screen.remove, screen.selected.has_value());
}

// Runs without a revision check, because hover and selection change without one. Selection wins
// over hover, and the setters skip colours that are already right.
void highlight_server_rows(engine::World& w) {
    const auto& screen = w.resource<ServersScreen>();
    w.each<const ServerRow>([&](Entity e, const ServerRow& row) {
        const auto* hovered = w.get<ui_toolkit::Hovered>(e);
        const bool selected = screen.selected == row.index;
        const Color fill = selected ? Color::srgba(1, 1, 1, 0.13f)
                           : hovered && hovered->value ? Color::srgba(1, 1, 1, 0.08f)
                                                       : Color::transparent();
        set_background(w, e, fill);
        set_border(w, e, selected ? Color::white() : Color::transparent());
    });
}

void sync_address_placeholder(engine::World& w) {
    // Looks at the changed editors of the whole app, not just the address bar. Frames without a
    // Placeholder child fall through the inner loop untouched.
    w.query<const ui_toolkit::EditableText>().changed<ui_toolkit::EditableText>().each(
        [&](Entity e, const ui_toolkit::EditableText& ed) {
            const Entity frame = w.parent(e);
            if (frame.is_none()) return;
            // Inherited, not a forced visible: the placeholder still disappears along with a
            // hidden parent.
            const auto want = ed.text.empty() ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden;
            for (const Entity child : w.children(frame)) {
                if (!w.has<Placeholder>(child)) continue;
                const auto* v = w.get<ui_toolkit::VisibilityC>(child);
                if (!v || v->value != want) w.commands().entity(child).insert(ui_toolkit::VisibilityC{want});
            }
        });
}

void on_servers_button(engine::World& w) {
    // A dialog is spawned by the command queue: a second press of Add, Edit or Remove in the same
    // frame must not stack another over it, whose fields the save would then read instead.
    const auto* dialogs = w.storage<ServerDialog>();
    bool dialog = dialogs && !dialogs->entities().empty();
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The system has no run condition of its own, so this is where presses made while the
        // screen is closed are passed over.
        if (!w.is_alive(a.entity) || !w.has_resource<ServersScreen>() || !w.has_resource<Servers>()) continue;
        // Rows come first: a press on one moves the selection and goes no further, and the id
        // checks below are for the buttons.
        if (const auto* row = w.get<ServerRow>(a.entity)) {
            w.resource_mut<ServersScreen>().selected = row->index;
            continue;
        }
        const auto* id = w.get<ui::UiId>(a.entity);
        if (!id) continue;
        const auto& screen = w.resource<ServersScreen>();
        const auto& entries = w.resource<Servers>().entries;
        // Worked out anew for each press, since one before it in the same frame may have moved the
        // selection. The pointer goes into the list and holds only until the list changes.
        const ServerEntry* selected =
            screen.selected && *screen.selected < entries.size() ? &entries[*screen.selected] : nullptr;
        // Edit and Remove count as opening a dialog just when a server is selected. Otherwise an
        // idle press of Edit would set the flag and block an Add later in the same frame.
        const bool opens =
            id->text == "servers.add" || (selected && (id->text == "servers.edit" || id->text == "servers.remove"));
        if (opens && dialog) continue;
        dialog = dialog || opens;
        if (id->text == "servers.add") open_server_dialog(w, std::nullopt, nullptr);
        else if (id->text == "servers.edit" && selected) open_server_dialog(w, screen.selected, selected);
        else if (id->text == "servers.remove" && selected) open_remove_dialog(w, *screen.selected, *selected);
        else if (id->text == "servers.join" && selected) join_selected(w);
        else if (id->text == "servers.refresh") restart_status_queries(w);
        else if (id->text == "servers.back") w.commands().add([](engine::World& world) { servers_back(world); });
        else if (id->text == "servers.join_address") begin_join(w, ui::read_field_text(w, "servers.address").value_or(""));
    }
}

void on_server_dialog_button(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (!id) continue;
        // Keeps to buttons inside a server dialog that is still open; others have no ServerDialog
        // above them.
        const Entity root = find_up(w, a.entity);
        if (root.is_none()) continue;
        if (id->text == "server.save") save_server(w);
        else if (id->text == "server.remove.ok") remove_server(w, root);
        else if (id->text == "server.cancel") close_dialog(w, root);
    }
}

void sync_server_dialog(engine::World& w) {
    // Just the form has a hint line, so with no dialog or the remove question open this ends here.
    const auto* hints = w.storage<AddrHint>();
    if (!hints || hints->entities().empty()) return;
    bool changed = false;
    w.query<const ui_toolkit::EditableText>().changed<ui_toolkit::EditableText>().each(
        [&](const ui_toolkit::EditableText&) { changed = true; });
    // Parsing and the search for the Save button are skipped in frames without an edit. An edit in
    // some other field of the app lets them run too, which changes nothing in the result.
    if (!changed) return;
    const std::string name = ui::read_field_text(w, "server.name").value_or("");
    const std::string addr = ui::read_field_text(w, "server.addr").value_or("");
    const auto parsed = parse_server_address(addr);
    const bool blank = base::trim(addr, base::Spaces::Unicode).empty();
    // An empty address shows no message, though Save stays off. Typing "host:99999" shows "port
    // `99999` is not 1 to 65535".
    const std::string message = !parsed && !blank ? parsed.error() : std::string();
    for (const Entity e : hints->entities()) ui::set_text_if_changed(w, e, message);
    const bool ok = valid_label(name, SERVER_NAME_CHARS) && parsed.has_value();
    engine::Commands c = w.commands();
    // The Save button's entity is not kept anywhere, so it is found by its id among the entities
    // that have one.
    if (const auto* s = w.storage<ui::UiId>())
        for (const Entity e : s->entities())
            if (w.get<ui::UiId>(e)->text == "server.save") ui::set_widget_enabled(c, e, ok);
}

// Enter in the address bar joins; in a dialog's field it saves. Only an Enter struck in the
// field: not the one that pressed Add or Edit, nor one held on from the name prompt over the
// list, whose repeats are not the bar's. Once a press, as every Enter acts.
void submit_server_fields(engine::World& w) {
    for (const auto& [k, on] : ui_toolkit::read_struck_keys(w)) {
        if (!k.pressed || k.repeat || (k.keycode != KEY_RETURN && k.keycode != KEY_KP_ENTER)) continue;
        // Goes by the editor the key was struck in, not by where the focus is now: an earlier
        // system may have moved it in the same frame.
        const auto id = field_id(w, on);
        if (id == "servers.address") begin_join(w, ui::read_field_text(w, "servers.address").value_or(""));
        else if (id == "server.name" || id == "server.addr") save_server(w);
    }
}

// Escape leaves the screen unless a dialog is open or was open at the last run. Say a dialog is up
// in frame 10 and Escape closes it in frame 11 before this runs: no dialog is found, but blocked_
// is still true and the press is ignored. An Escape in frame 12 then goes back to the menu.
class ServersBackOnEscape {
public:
    void operator()(engine::World& w) {
        // Looks for DialogRoot and not ServerDialog, so any dialog with the shared root, the name
        // prompt's kind included, holds Escape back.
        const auto* dialogs = w.storage<ui::DialogRoot>();
        const bool dialog = dialogs && !dialogs->entities().empty();
        const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
        const bool escape = keys && keys->just_pressed.contains(ui_toolkit::KeyCode{KEY_ESCAPE});
        if (escape && !dialog && !blocked_) w.commands().add([](engine::World& world) { servers_back(world); });
        // Stored after the test, so that the test sees the previous run's value.
        blocked_ = dialog;
    }

private:
    bool blocked_ = false;
};

// Leaving the menu state takes the screen down without opening the main menu again, unlike
// servers_back.
void close_servers_on_exit(engine::World& w) {
    if (const auto* screen = w.get_resource<ServersScreen>()) {
        engine::Commands c = w.commands();
        shell::close_screen_root<ServersRoot>(c, screen->root);
        w.remove_resource<ServersScreen>();
        w.remove_resource<StatusQuery>();
    }
    // Outside the check above, so a pending join is dropped whether or not the screen is open.
    w.remove_resource<PendingJoin>();
}

void update_servers_hint(engine::World& w) {
    const std::string hint = count_hint(w.resource<Servers>().entries.size(), "server");
    auto& hints = w.init_resource<MenuHints>().by_id;
    // The lookup makes an empty entry if there is none, and the text is then written only if it
    // differs.
    if (hints["menu.multiplayer"] != hint) hints["menu.multiplayer"] = hint;
}

void ServersPlugin::build(engine::App& app) const {
    using engine::system;
    shell::register_screen(app.world(), "servers", open_servers);
    // A function and not a single value, so that each system below gets a condition of its own.
    const auto screen_open = [] { return engine::resource_exists<ServersScreen>(); };
    const auto in_menu = [] { return engine::in_state(shell::Screen::Menu); };
    // The order carries a change through in one pass: presses alter the list, the rebuild makes
    // rows for it, and the sync then looks at the query. Running after the text edits lets the
    // fields be read with this frame's typing in them. Status replies are polled after the sync,
    // so they reach the rows on the next update.
    app.add_systems(engine::Update,
                    engine::chain(system("client::frontend::update_servers_hint", update_servers_hint)
                                      .run_if(engine::resource_exists<Servers>())
                                      .run_if(engine::resource_changed<Servers>()),
                                  system("client::frontend::on_servers_button", on_servers_button),
                                  system("client::frontend::on_server_dialog_button", on_server_dialog_button),
                                  system("client::frontend::submit_server_fields", submit_server_fields)
                                      .run_if(screen_open()),
                                  system("client::frontend::sync_server_dialog", sync_server_dialog).run_if(screen_open()),
                                  system("client::frontend::rebuild_server_rows", rebuild_server_rows).run_if(screen_open()),
                                  system("client::frontend::sync_server_rows", sync_server_rows).run_if(screen_open()),
                                  system("client::frontend::highlight_server_rows", highlight_server_rows)
                                      .run_if(screen_open()),
                                  system("client::frontend::poll_status_queries", poll_status_queries),
                                  system("client::frontend::sync_address_placeholder", sync_address_placeholder),
                                  system("client::frontend::servers_back_on_escape", ServersBackOnEscape{})
                                      .run_if(screen_open())
                                      .run_if(in_menu()),
                                  system("client::frontend::poll_pending_join", poll_pending_join)
                                      .run_if(engine::resource_exists<PendingJoin>())
                                      .run_if(in_menu()))
                        .in_set(ui::UI_SET)
                        .after("ui_toolkit::apply_text_edits"));
    app.add_systems(engine::on_exit(shell::Screen::Menu),
                    system("client::frontend::close_servers_on_exit", close_servers_on_exit));
    // Loads the list at start-up and not when the screen opens, because the main menu's hint
    // already needs the number of servers.
    app.add_systems(engine::Startup, system("client::frontend::load_server_list", load_server_list));
}

}  // namespace client::frontend
