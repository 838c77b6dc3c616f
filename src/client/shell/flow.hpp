#pragma once
// The screen flow's systems: what a lost connection shows, the clean-up after
// the lost dialog, the unreadable-settings notice, and the three commands
// that move the player from the menus into Loading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/shell/flow_types.hpp"
#include "client/shell/settings_store.hpp"
#include "engine/world.hpp"

namespace client::shell {

inline constexpr std::string_view FLOW_LOG = "flow";
inline constexpr std::string_view UNREADABLE_SETTINGS_TOAST = "Settings file unreadable; defaults used";

// Raises ConnectionLost once per fall from connecting or connected to
// disconnected; logs the initial load once.
class WatchConnection {
public:
    void operator()(engine::World& world);

private:
    bool was_up_ = false;
    bool load_logged_ = false;
    // The client id of the transport last seen up or reported lost: each attempt falls once.
    std::optional<std::uint64_t> attempt_;
};

// The first loss shows "Connection lost" (or, automated, exits with status
// 1); later ones in the same process show nothing, and so does any loss
// while LeavingGame exists.
class ShowConnectionLost {
public:
    void operator()(engine::World& world);

private:
    bool handled_ = false;
    bool pending_ = false;  // a loss seen before the UI fonts were there
};

// Once the lost dialog is closed, removes its backdrop and the LostDialog.
void watch_lost_dialog(engine::World& world);
// The dialog's "Back to menu" button closes it.
void on_lost_back(engine::World& world);

// The camera that draws the menus, the loading screen and their dialogs; inactive in play.
void spawn_menu_camera(engine::World& world);
// In play the world cameras draw and take the interface; otherwise the menu camera does.
// Only what differs is written.
void switch_cameras(engine::World& world);
// Out of play the atmosphere is taken off into a stash (nothing draws or filters the sky
// behind the menus); in play it is given back as it was.
void stash_atmosphere(engine::World& world);

class WarnUnreadableSettings {
public:
    void operator()(engine::World& world);

private:
    bool ran_ = false;
};

// What the app assembly inserts once it has loaded the settings: the first
// candidate, and whether a candidate could not be read or was corrupt.
SettingsFile settings_file_of(const LoadedSettings& loaded);

// ---- the connect commands; each runs with the whole world and applies the
// commands it queued before it returns.

// The local server reported its address. Returns the failure line that the
// single-player start reports ("cannot connect to the world server: ...").
std::optional<std::string> connect_local_world(engine::World& world, const game::net::SocketAddr& target,
                                               std::string_view name);
// The name prompt confirmed a name: stores it, connects when a target waits.
// A connection that cannot start ends the program with status 1.
void continue_after_name(engine::World& world, std::string_view name, std::optional<game::net::SocketAddr> target);
// The server list joins a listed server; failures come back as toasts.
void join_listed_server(engine::World& world, std::string_view label, std::optional<game::net::SocketAddr> address);

}  // namespace client::shell
