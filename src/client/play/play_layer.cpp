#include "client/play/play_layer.hpp"

#include "client/admin/panel.hpp"
#include "client/autopilot/runner.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/object_tool.hpp"
#include "client/hud/placement.hpp"
#include "client/order/frame_order.hpp"
#include "client/play/aim.hpp"
#include "client/play/camera.hpp"
#include "client/play/cursor.hpp"
#include "client/play/hotbar.hpp"
#include "client/play/input.hpp"
#include "client/play/keys.hpp"
#include "client/play/overlays.hpp"
#include "client/play/spring_camera.hpp"
#include "client/play/taa_reset.hpp"
#include "client/play/stats.hpp"
#include "client/shell/connect.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/spring_feedback/spring_feedback.hpp"
#include "client/ui/upkeep.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/sun.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/plugin.hpp"
#include "game/client_net_plugin.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/replication/client.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"

namespace client::play {

namespace {

using shell::Screen;

// The loading screen's plugin, which the assembly supplies from above this layer.
constexpr std::string_view LOADING_PLUGIN = "client::singleplayer::LoadingPlugin";

// "playing": no screen state, or the screen is Playing.
engine::ConditionFn playing() {
    return [](engine::World& w) {
        const auto* s = w.get_resource<engine::State<Screen>>();
        return !s || s->current == Screen::Playing;
    };
}

void add_interactive_systems(engine::App& app) {
    using engine::system;
    app.insert_resource(WindowFocus{});
    app.add_systems(engine::PreUpdate, system(std::string(frame_order::TRACK_WINDOW_FOCUS), track_window_focus)
                                           .after("ui_toolkit::update_input_state"));
    app.add_systems(engine::PreUpdate, system("client::play::read_keyboard_mouse", ReadKeyboardMouse{})
                                           .after(frame_order::TRACK_WINDOW_FOCUS));
    // The hand-play chain; the object tool's own clicks join after the HUD's follow-up with the
    // objects of the world.
    app.add_systems(engine::Update, engine::chain(system("client::play::hotbar_input", HotbarInput{}),
                                                  system("client::hud::sync_object_tool", hud::sync_object_tool),
                                                  system("client::hud::use_held_item", hud::use_held_item),
                                                  system(std::string(frame_order::UPDATE_CURSOR_GRAB), update_cursor_grab))
                                        .after("client::play::pick_aim_target")
                                        .before(ui::UI_SET)
                                        .run_if(engine::in_state(Screen::Playing)));
    // The overlay keys join with the screens.
    app.add_systems(engine::PostUpdate, system("client::play::chat_input_keys", ChatInputKeys{})
                                            .after("client::hud::sync_chat_input_text")
                                            .before("client::hud::focus_chat_input")
                                            .run_if(engine::in_state(Screen::Playing)));
    app.add_systems(engine::on_exit(Screen::Playing),
                    engine::group(system("client::play::release_cursor_on_exit", release_cursor_on_exit),
                                  system("client::play::close_chat_on_exit", close_chat_on_exit)));
}

// A start with a server and a name loads first where the assembly brought the loading screen;
// without it nothing would leave Loading, so such a start goes straight into play.
Screen flow_start(const engine::App& app, const PlayOptions& o) {
    if (!(o.connect && o.player_name)) return Screen::Menu;
    return app.is_added(LOADING_PLUGIN) ? Screen::Loading : Screen::Playing;
}

}  // namespace

void add_play_plugins(engine::App& app, const PlayOptions& o) {
    app.add_plugin(TaaResetPlugin{});
    // The scene draw, the chunk material and the chunk render plugin (with the water). Ambient
    // occlusion, the sky light, block light, fire and torches follow them ahead of the visuals
    // once they exist.
    // The record goes in first: the world's plugins (the sky, creatures, weather, the watches)
    // read it as they are built, and without it each took the medium row whatever the preset.
    app.insert_resource(visuals::LiveVisuals{o.graphics, o.graphics});
    if (o.terrain_plugins) o.terrain_plugins(app);
    app.insert_resource(visuals::block_texels_for(o.graphics));
    app.add_plugin(visuals::VisualsPlugin{o.graphics});
    // The wind, the weather and relief come with the terrain plugins, since they write into the
    // chunk material; the rain and far-terrain quality resources join with their features.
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
    // 5: effects join ahead of the HUD, and remote players (with their boats), creatures and
    // objects after the admin panel, once they exist; debris, far terrain, the players tab and
    // boats come with the terrain and pause plugins.
    app.add_plugin(hud::HudPlugin{});
    admin::add_admin_panel_plugin(app);
    // Single player adds the interface and the flow ahead of the play layer, with the same
    // launch options and its menu as the first screen.
    if (!app.is_added(shell::UiPlugin{}.name())) app.add_plugin(shell::UiPlugin{});
    if (!app.is_added(shell::FlowPlugin{}.name())) app.add_plugin(shell::FlowPlugin{o.flow, flow_start(app, o)});
    // 6.
    if (o.admin_token) app.insert_resource(game::mirror::AdminToken{*o.admin_token});
    // 7: sound. 8: the glider joins here with spring feedback and the spring camera.
    sound::add_sound_plugins(app, o.sound);
    app.add_plugin(spring_feedback::SpringFeedbackPlugin{});
    app.add_plugin(SpringCameraPlugin{});
    // 9.
    app.insert_resource(game::client_net::ClientNetConfig{o.graphics.horizon_m,
                                                           static_cast<std::uint8_t>(o.graphics.view_radius), false});
    if (!app.world().has_resource<Target>()) app.insert_resource(Target{});
    app.insert_resource(TargetOutline{});
    if (!app.world().has_resource<DrawnCounts>()) app.insert_resource(DrawnCounts{});
    // 10: the play systems.
    app.add_systems(engine::Startup, system("client::play::spawn_game_camera", SpawnGameCamera{o.graphics}));
    app.add_systems(engine::Update, engine::chain(system("client::play::toggle_stats_text", toggle_stats_text),
                                                  system("client::play::update_stats_text", UpdateStatsText{}))
                                        .run_if(playing()));
    app.add_plugin(shell::ConnectionWatchPlugin{});
    app.add_systems(engine::Update, system("client::play::pick_aim_target", pick_aim_target));
    // The sun of the frame is settled as soon as the frame's clock is in (the clock message and
    // the server tick the replication brought): the lights, the exposure, the stars and the clouds
    // all read it in the update, and a frame in which some saw the last sun and some the new one
    // flashes white or black when the clock jumps.
    app.add_systems(engine::PreUpdate, system("client::visuals::update_sun_angles", visuals::update_sun_angles)
                                           .after("client_net::watch_creatures"));
    app.add_systems(engine::PostUpdate, system(std::string(frame_order::FOLLOW_CAMERA), follow_camera)
                                            .before("client::visuals::update_far_clip"));
    app.add_systems(engine::Last, system("client::play::log_client_stats", LogClientStats{}));
    // The transport error observer and the target outline join with their features.
    // 11.
    if (!o.autopilot_route) {
        add_interactive_systems(app);
    } else {
        const auto kind = static_cast<autopilot::ScriptKind>(*o.autopilot_route % AUTOPILOT_ROUTE_COUNT);
        const std::uint64_t seed = o.script_seed.value_or(0);
        engine::log::info("client::play", "autopilot {} (seed {})", autopilot::script_name(kind), seed);
        // Slot 0 of a profile; the driver runs in the fixed step, after the own player's
        // reconciliation and before the input recording.
        autopilot::add_script_driver(app, autopilot::ScriptState::make(kind, seed, 0));
    }
    // 12, 13: the frame-time capture and the light and fire watches join here.
    // 14.
    game::net::add_client_transport_systems(app.world());
    // 15.
    if (o.connect && o.player_name) return shell::start_connection(app.world(), *o.connect, *o.player_name);
    return {};
}

}  // namespace client::play
