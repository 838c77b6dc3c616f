/*
 * Carries the player between menus and play, and back out when the connection falls.
 * WatchConnection turns a drop in the replication status into a ConnectionLost message,
 * ShowConnectionLost answers it with a dialog or an exit, and once that dialog is closed
 * watch_lost_dialog relaunches the client. Two systems compare the screen state with the cameras
 * and the atmosphere and move them to match. The connect functions share connect_and_load and
 * differ in how they report a failure: as a returned text, a program exit or a toast.
 */
#include "client/shell/flow.hpp"

#include <array>
#include <vector>
#include <string_view>

#include "client/shell/connect.hpp"
#include "client/shell/relaunch.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/client_net_plugin.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/stats.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::shell {

namespace {
// The menu pages a relaunch can reopen, by the page byte the lost dialog records.
constexpr std::array<std::string_view, 3> MENU_PAGES{"worlds", "servers", "settings"};
}  // namespace

using engine::World;

// Does nothing until the replication client, the statistics and the mirror all exist.
void WatchConnection::operator()(World& w) {
    const auto* client = w.get_resource<game::replication::ReplicationClient>();
    const auto* stats = w.get_resource<game::mirror::ClientNetStats>();
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    if (!client || !stats || !mirror) return;
    if (stats->load_seconds && !load_logged_) {
        load_logged_ = true;
        engine::log::info(FLOW_LOG, "initial load complete in {:.1f} s ({} chunks)", *stats->load_seconds,
                          mirror->chunks.size());
    }
    // The transport's client id tells one attempt from the next; without a transport there is no
    // id.
    const auto* net = w.get_resource<game::net::NetClient>();
    const std::optional<std::uint64_t> attempt =
        net && net->transport ? std::optional(net->transport->client_id()) : std::nullopt;
    if (client->status != game::replication::ClientState::Disconnected) {
        was_up_ = true;
        attempt_ = attempt;
        return;
    }
    // An attempt the server refused before the first frame looked at it (the refusal is read
    // with that frame's packets) was connecting all the same, though never seen so here.
    if (!was_up_ && attempt == attempt_) return;
    engine::log::info(FLOW_LOG, "disconnected from the server");
    w.send(ConnectionLost{});
    was_up_ = false;
    attempt_ = attempt;
}

void ShowConnectionLost::operator()(World& w) {
    const bool unread = !w.read<ConnectionLost>().empty();
    // A loss still waiting for the fonts is dropped here too, so it cannot surface after the
    // player has chosen to leave.
    if (w.has_resource<LeavingGame>() || handled_) {
        pending_ = false;
        return;
    }
    // Remembers the loss across frames, since the message itself may no longer be unread when the
    // fonts arrive.
    pending_ = pending_ || unread;
    if (!pending_) return;
    // An automated run has nobody to press a button, so the loss becomes the exit status. This
    // comes before the font check and so does not wait for the UI.
    if (w.resource<LaunchOptions>().automated) {
        pending_ = false;
        handled_ = true;
        w.send(engine::AppExit::error(1));
        return;
    }
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) return;  // kept until the fonts are there
    pending_ = false;
    handled_ = true;
    engine::Commands commands = w.commands();
    ui::message_dialog(commands, *fonts, "lost.dialog", "Connection lost", "The connection to the server was lost.", 255);
}

void watch_lost_dialog(World& w) {
    const auto* lost = w.get_resource<ui::LostDialog>();
    if (!lost) return;
    // The dialog counts as open while its backdrop is alive and still carries DialogRoot; losing
    // either one means it was closed.
    if (w.is_alive(lost->backdrop) && w.has<ui::DialogRoot>(lost->backdrop)) return;
    // Both values are copied out first, as the resource they come from is about to be removed.
    const engine::Entity root = lost->overlay;
    const std::uint8_t page = lost->tag;
    w.commands().despawn(root);
    w.commands().remove_resource<ui::LostDialog>();
    // A fresh client in the menu: nothing of the lost session is carried over.
    RelaunchMenu menu;
    // Page byte 1 reopens "servers"; a byte of 3 or more names no page and leaves the menu's
    // default.
    if (page < MENU_PAGES.size()) menu.page = std::string(MENU_PAGES[page]);
    // With the dialog gone there is nothing left to return to, so a relaunch that fails ends the
    // program.
    if (!relaunch_client(w, menu)) w.send(engine::AppExit::error(1));
}

void on_lost_back(World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The pressed entity may have been despawned since the message was sent, so it is checked
        // before its id is read.
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        const auto* lost = w.get_resource<ui::LostDialog>();
        if (!id || id->text != "lost.back" || !lost) continue;
        // Only the backdrop goes here; watch_lost_dialog notices that and does the rest, so this
        // button and other ways of closing the dialog end alike.
        w.commands().despawn(lost->backdrop);
    }
}

namespace {

bool playing(const World& w) {
    // A world without the Screen state counts as not playing, which gives the menu camera the
    // drawing.
    const auto* s = w.get_resource<engine::State<Screen>>();
    return s && s->current == Screen::Playing;
}

// One camera to `draws`: its activity and its default-interface mark, each written only on a change.
void set_drawing(World& w, engine::Entity e, bool draws) {
    // A camera without CameraActive counts as different and is given one.
    const auto* active = w.get<visuals::CameraActive>(e);
    if (!active || active->active != draws) w.insert(e, visuals::CameraActive{draws});
    const bool marked = w.has<visuals::DefaultUiCamera>(e);
    if (marked && !draws) (void)w.remove<visuals::DefaultUiCamera>(e);
    if (!marked && draws) w.insert(e, visuals::DefaultUiCamera{});
}

}  // namespace

void spawn_menu_camera(World& w) {
    // The camera starts in the state that switch_cameras would give it, so it is right before that
    // system first runs.
    const bool menus = !playing(w);
    const engine::Entity e = w.spawn(MenuCamera{}, visuals::CameraActive{menus});
    if (menus) w.insert(e, visuals::DefaultUiCamera{});
}

void switch_cameras(World& w) {
    const bool play = playing(w);
    // The entities are gathered first and changed afterwards, because set_drawing adds and removes
    // components, which must not happen while a query walks them.
    std::vector<engine::Entity> world_cameras, menu_cameras;
    w.query<const visuals::ChunkViewer>().without<MenuCamera>().each(
        [&](engine::Entity e, const visuals::ChunkViewer&) { world_cameras.push_back(e); });
    w.query<const MenuCamera>().each([&](engine::Entity e, const MenuCamera&) { menu_cameras.push_back(e); });
    for (engine::Entity e : world_cameras) set_drawing(w, e, play);
    for (engine::Entity e : menu_cameras) set_drawing(w, e, !play);
}

void stash_atmosphere(World& w) {
    engine::Commands c = w.commands();
    // The atmosphere moves between two component types, so repeated runs on the same screen find
    // nothing more to move. The changes are queued as commands and do not disturb the running
    // query.
    if (!playing(w)) {
        w.query<const visuals::AtmosphereC>().each([&](engine::Entity e, const visuals::AtmosphereC& a) {
            c.entity(e).insert(visuals::Stashed<visuals::AtmosphereC>{a});
            c.entity(e).remove<visuals::AtmosphereC>();
        });
        return;
    }
    w.query<const visuals::Stashed<visuals::AtmosphereC>>().each(
        [&](engine::Entity e, const visuals::Stashed<visuals::AtmosphereC>& s) {
            c.entity(e).insert(s.value);
            c.entity(e).remove<visuals::Stashed<visuals::AtmosphereC>>();
        });
}

void WarnUnreadableSettings::operator()(World& w) {
    // The exchange lets only the first call through, and SettingsFile has to exist by then.
    if (std::exchange(ran_, true)) return;
    if (w.resource<SettingsFile>().unreadable) w.send(ui::Toast{std::string(UNREADABLE_SETTINGS_TOAST), ui::ToastKind::Warning});
}

SettingsFile settings_file_of(const LoadedSettings& loaded) {
    SettingsFile f;
    // With no candidate files the path keeps its default value.
    if (loaded.files && !loaded.files->empty()) f.path = loaded.files->front();
    f.unreadable = loaded.unreadable;
    return f;
}

std::optional<std::string> connect_local_world(World& w, const game::net::SocketAddr& target, std::string_view name) {
    auto connected = connect_and_load(w, target, name);
    // Applied on failure as well, so nothing queued is left behind when the error text is
    // returned.
    w.apply_commands();
    if (connected) return std::nullopt;
    return "cannot connect to the world server: " + connected.error().message;
}

void continue_after_name(World& w, std::string_view name, std::optional<game::net::SocketAddr> target) {
    // The name is stored before the target is looked at, so a name confirmed without a waiting
    // server is still kept.
    if (auto* setting = w.get_resource_mut<NameSetting>()) setting->name = std::string(name);
    if (!target) return;
    if (auto connected = connect_and_load(w, *target, name); !connected) {
        engine::log::error(FLOW_LOG, "cannot connect: {}", connected.error().message);
        w.send(engine::AppExit::error(1));
    }
    w.apply_commands();
}

void join_listed_server(World& w, std::string_view label, std::optional<game::net::SocketAddr> address) {
    if (!address) {
        w.send(ui::Toast{fmt::format("Cannot find {}", label), ui::ToastKind::Warning});
        return;
    }
    const auto* setting = w.get_resource<NameSetting>();
    // "Player" stands in when there is no setting or no name has been chosen yet.
    const std::string name = setting && setting->name ? *setting->name : std::string("Player");
    engine::log::info("multiplayer", "joining {} ({}) as {}", label, address->to_string(), name);
    // A failed start has not asked for Loading, so the player is still at the list when the toast
    // appears.
    if (auto connected = connect_and_load(w, *address, name); !connected)
        w.send(ui::Toast{fmt::format("Cannot connect to {}: {}", label, connected.error().message), ui::ToastKind::Warning});
    w.apply_commands();
}

}  // namespace client::shell
