#include <malloc.h>

#include <cstdio>

#include "client/agent_bridge/plugin.hpp"
#include "client/app/entry.hpp"
#include "client/app/game_app.hpp"
#include "client/app/run_options.hpp"
#include "client/bench_mode/bench_app.hpp"
#include "client/boat/boat_plugin.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/survey_mode.hpp"
#include "client/creatures/creatures.hpp"
#include "client/debris/plugin.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/foliage/foliage.hpp"
#include "client/frametime/plugin.hpp"
#include "client/frametime/startup.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/glider/glider.hpp"
#include "client/light/sky.hpp"
#include "client/light/world_light.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/objects/objects.hpp"
#include "client/pause/pause.hpp"
#include "client/remote_players/remote_players.hpp"
#include "client/scene_harness/scene_mode.hpp"
#include "client/scenes/material_test.hpp"
#include "client/offline/offline_app.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/plugin.hpp"
#include "client/sound_feeds/sound_feeds.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/support_draw/support_overlay.hpp"
#include "client/watch/watch_plugins.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "platform/fd.hpp"
#include "platform/stop_signals.hpp"

int main(int argc, char** argv) {
    // Before any file is opened: started with a standard stream closed (by a launcher or a
    // script), the first file opened would take its number and the log would be written into it
    // (a settings file, a capture).
    if (auto opened = platform::open_closed_standard_streams(); !opened) {
        std::fprintf(stderr, "error: cannot open the standard streams: %s\n", opened.error().message.c_str());
        return 1;
    }
    // Output piped into a reader that went away fails its writes instead of ending the game
    // before it saves.
    if (auto ignored = platform::ignore_broken_pipes(); !ignored) {
        std::fprintf(stderr, "warning: a closed output pipe ends the game at once: %s\n", ignored.error().message.c_str());
    }
    // A software rasteriser allocates each draw's transformed vertices and frees them after it,
    // megabytes for a large chunk mesh. With the allocator's defaults the freed top of the heap
    // goes back to the system after every such draw and the next one faults it in again, some
    // ten thousand page faults a frame. Freed memory stays in the heap instead: it is trimmed
    // only past 1 GiB free, and blocks up to 32 MiB come from the heap, not from maps of their own
    // (fixing the threshold also stops its adjustment, which would otherwise restore the churn).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    client::app::set_mode_runner(client::app::Mode::MaterialTest, client::scenes::run_material_test);
    client::app::set_mode_runner(client::app::Mode::CloudSurvey, [](const client::app::RunPlan&, const game::cli::ParsedArgs& args) {
        return client::clouds::run_cloud_survey_mode(args);
    });
    // The game is assembled here: its terrain and single-player plugins sit above the app in
    // the include order.
    // The world render set of every windowed mode; far terrain comes from the server or, in the
    // offline world, from the local source.
    const auto world_render = [](engine::App& app, const client::app::RunPlan& plan, const game::cli::ParsedArgs& args,
                                 std::optional<client::lod::LocalLodSource> local, bool far = true) {
        app.add_plugin(client::frametime::StartupPlugin{});
        client::light::add_lit_terrain_plugins(app);
        app.add_plugin(client::fire::FirePlugin{client::fire::app_fire_quality(app.world())});
        if (far) app.add_plugin(client::lod::LodPlugin{local});
        app.add_plugin(client::lod::ReliefPlugin{plan.relief_side});
        app.add_plugin(client::wind::WindPlugin{});
        app.add_plugin(client::foliage::FoliagePlugin{client::foliage::app_foliage_distance(app.world())});
        app.add_plugin(client::weather::WeatherPlugin{});
        // The rain's occlusion map reads the sky heights the light keeps for each chunk column.
        if (app.world().has_resource<client::weather::Weather>()) {
            app.insert_resource(client::weather::occlusion::SkyTops{[](const engine::World& w, std::int32_t cx, std::int32_t cz) {
                const auto* sky = w.get_resource<client::light::SkyLight>();
                if (sky == nullptr) return client::weather::occlusion::SharedTops{};
                const auto it = sky->columns.find({cx, cz});
                return it == sky->columns.end() ? client::weather::occlusion::SharedTops{} : it->second;
            }});
        }
        // The cloud options were checked with the mode rules.
        if (const auto clouds = client::app::read_cloud_options(args)) {
            app.insert_resource(clouds->style == client::app::CloudStyle::Blocky ? client::clouds::CloudStyle::Blocky
                                                                                 : client::clouds::CloudStyle::Smooth);
            if (clouds->cover) app.insert_resource(client::clouds::FixedCloudCover{*clouds->cover});
        }
        app.add_plugin(client::clouds::CloudsPlugin{});
        // The far storms are lit like the clouds: the clouds' key light, sky light and rain streak.
        if (app.world().has_resource<client::weather::far::FarLight>()) {
            app.add_systems(engine::PostUpdate, engine::system("client::share_cloud_light", client::clouds::share_cloud_light));
        }
        client::sky::add_sky_plugins(app);
        app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});
    };
    const auto game = [world_render](const client::app::RunPlan& plan, const game::cli::ParsedArgs& args) {
        // Before the app and its window: a --singleplayer world that cannot be made is an option error.
        const auto world = client::singleplayer::run_world_folder(args);
        return client::app::build_game_app(args, plan, [&](engine::App& app) {
            world_render(app, plan, args, std::nullopt);
            app.add_plugin(client::debris::DebrisPlugin{});
            // The effects; the marks take their slot count from the graphics record.
            app.add_plugin(client::fx::FxPlugin{});
            app.add_plugin(client::fx::MarksPlugin{});
            client::singleplayer::add_singleplayer_plugins(app, plan, args, world);
            if (!app.is_added(client::singleplayer::LoadingPlugin{}.name())) app.add_plugin(client::singleplayer::LoadingPlugin{});
            app.add_plugin(client::pause::PausePlugin{});
            app.add_plugin(client::support_draw::SupportOverlayPlugin{});
            app.add_plugin(client::boat::BoatPlugin{});
            app.add_plugin(client::remote_players::RemotePlayersPlugin{});
            app.add_plugin(client::creatures::CreaturesPlugin{});
            app.add_plugin(client::glider::GliderPlugin{});
            app.add_plugin(client::objects::ObjectsPlugin{});
            client::frametime::add_frametime_plugins(app, args, plan);
            client::watch::add_watch_plugins(app, args);
        }, client::agent_bridge::install_agent_bridge);
    };
    client::app::set_mode_runner(client::app::Mode::GameConnect, game);
    client::app::set_mode_runner(client::app::Mode::GameMenu, game);
    client::app::set_mode_runner(client::app::Mode::Offline, [world_render](const client::app::RunPlan& plan, const game::cli::ParsedArgs& args) {
        return client::offline::run_offline(plan, args, [&](engine::App& app, const std::optional<client::lod::LocalLodSource>& far) {
            world_render(app, plan, args, far, far.has_value());
        });
    });
    client::app::set_mode_runner(client::app::Mode::Flythrough, client::offline::run_flythrough);
    client::app::set_mode_runner(client::app::Mode::Benchmark, client::bench_mode::run_benchmark_mode);
    client::app::set_mode_runner(client::app::Mode::Scene, client::scene_harness::run_scene_mode);
    client::app::set_mode_runner(client::app::Mode::AllScenes, client::scene_harness::run_scene_mode);
    return client::app::client_main(argc, argv);
}
