#include "client/play/play_layer.hpp"

#include "client/play/aim.hpp"
#include "client/play/camera.hpp"
#include "client/play/cursor.hpp"
#include "client/play/hotbar.hpp"
#include "client/play/input.hpp"
#include "client/play/keys.hpp"
#include "client/play/overlays.hpp"
#include "client/play/stats.hpp"
#include "client/shell/connect.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/sun.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/plugin.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/net/client_net_plugin.hpp"
#include "game/protocol/shared_plugin.hpp"
#include "game/replication/client.hpp"
#include "game/replication/shared.hpp"
#include "ui_toolkit/plugin.hpp"

namespace client::play {

namespace {

// The screen flow's answer to a lost connection in an automated run, until the flow is assembled.
void exit_on_connection_lost(engine::World& w) {
    if (!w.read<shell::ConnectionLost>().empty()) w.send(engine::AppExit::error(1));
}

void add_interactive_systems(engine::App& app) {
    using engine::system;
    app.insert_resource(WindowFocus{});
    app.add_systems(engine::PreUpdate, system("client::play::track_window_focus", track_window_focus)
                                           .after("ui_toolkit::update_input_state"));
    app.add_systems(engine::PreUpdate, system("client::play::read_keyboard_mouse", ReadKeyboardMouse{})
                                           .after("client::play::track_window_focus"));
    // The hand-play chain; the HUD's follow-up and the object tool join between the hotbar
    // keys and the held item's use with the HUD and the objects.
    if (!app.world().has_resource<Hotbar>()) app.insert_resource(default_hotbar());
    app.add_systems(engine::Update, engine::chain(system("client::play::hotbar_input", HotbarInput{}),
                                                  system("client::play::use_held_item", use_held_item),
                                                  system("client::play::update_cursor_grab", update_cursor_grab))
                                        .after("client::play::pick_aim_target"));
    // The overlay keys join with the screens.
    app.insert_resource(ChatInput{});
    app.add_systems(engine::PostUpdate, system("client::play::chat_input_keys", ChatInputKeys{}));
    // Leaving play (release_cursor_on_exit, close_chat_on_exit) is run by the screen flow's
    // exit from Playing once it exists.
}

}  // namespace

void add_play_plugins(engine::App& app, const PlayOptions& o) {
    // The scene draw, the chunk material and the chunk render plugin (with the water). TAA
    // reset, ambient occlusion, the sky light, block light, fire and torches follow them ahead
    // of the visuals once they exist.
    if (o.terrain_plugins) o.terrain_plugins(app);
    app.add_plugin(visuals::VisualsPlugin{o.graphics});
    // Wind, weather and relief follow, then the rain and far-terrain quality resources.
}

base::Status build_play_layer(engine::App& app, const PlayOptions& o) {
    using engine::system;
    // 1, 2: replication, the transport, the shared protocol and the client's networking.
    app.add_plugin(game::replication::ReplicationPlugins{});
    app.add_plugin(game::net::NetClientPlugin{});
    app.add_plugin(game::protocol::SharedPlugin{});
    app.add_plugin(game::client_net::ClientNetPlugin{});
    // 3.
    add_play_plugins(app, o);
    // 4: the light clock joins with block light.
    // 5: debris, effects, the HUD, the admin panel, far terrain, the players tab, boats,
    // remote players, creatures and objects are added here once they exist. The UI root
    // builds on the toolkit, which also gives the play systems their input state.
    if (!app.is_added("ui_toolkit::UiToolkitPlugin")) app.add_plugin(ui_toolkit::UiToolkitPlugin{});
    // The loading screen and the screen flow follow.
    // 6.
    if (o.admin_token) app.insert_resource(game::mirror::AdminToken{*o.admin_token});
    // 7, 8: sound, spring feedback, the glider and the spring camera join here.
    // 9.
    app.insert_resource(game::client_net::ClientNetConfig{o.graphics.horizon_m,
                                                           static_cast<std::uint8_t>(o.graphics.view_radius), false});
    if (!app.world().has_resource<Target>()) app.insert_resource(Target{});
    app.insert_resource(TargetOutline{});
    // 10: the play systems.
    app.add_systems(engine::Startup, system("client::play::spawn_game_camera", SpawnGameCamera{o.graphics}));
    app.add_systems(engine::Update, engine::chain(system("client::play::toggle_stats_text", toggle_stats_text),
                                                  system("client::play::update_stats_text", UpdateStatsText{})));
    app.add_plugin(shell::ConnectionWatchPlugin{});
    app.add_systems(engine::Update, system("client::play::pick_aim_target", pick_aim_target));
    app.add_systems(engine::Update, system("client::visuals::update_sun_angles", visuals::update_sun_angles));
    app.add_systems(engine::PostUpdate, system("client::play::follow_camera", follow_camera)
                                            .before("client::visuals::update_far_clip"));
    app.add_systems(engine::Last, system("client::play::log_client_stats", LogClientStats{}));
    // The transport error observer and the target outline join with their features.
    // 11.
    if (!o.autopilot_route) {
        add_interactive_systems(app);
    } else {
        // The play scripts are not built: an autopilot run drives no input.
        const std::string_view route = AUTOPILOT_ROUTES[*o.autopilot_route % AUTOPILOT_ROUTE_COUNT];
        engine::log::info("client::play", "autopilot {} (seed {})", route, o.script_seed.value_or(0));
    }
    // 12, 13: the frame-time capture and the light and fire watches join here.
    if (app.world().has_resource<ExitOnConnectionLost>()) {
        app.add_systems(engine::Update, system("client::play::exit_on_connection_lost", exit_on_connection_lost)
                                            .after("client::shell::watch_connection"));
    }
    // 14.
    game::net::add_client_transport_systems(app.world());
    // 15.
    if (o.connect && o.player_name) return shell::start_connection(app.world(), *o.connect, *o.player_name);
    return {};
}

}  // namespace client::play
