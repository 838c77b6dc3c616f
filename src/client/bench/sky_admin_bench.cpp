// CPU per frame of the night sky, the outline, the live settings, the ground's light, the skirt,
// the overcast sky, the shafts and the open admin panel: one
// update of an app with the visuals at night, the camera moving and the panel open and built
// (with the default face: no glyphs are laid out here), beside the same app without them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "client/admin/panel.hpp"
#include "client/play/aim.hpp"
#include "client/render/draw.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/material_handles.hpp"
#include "client/sky/material_light.hpp"
#include "client/sky/outline.hpp"
#include "client/sky/overcast.hpp"
#include "client/sky/shafts.hpp"
#include "client/sky/skirt.hpp"
#include "client/ui/fonts.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "renderer/assets.hpp"
#include "ui_toolkit/input.hpp"

namespace {

void BM_NightSkyAndAdminPanel(benchmark::State& state) {
    const bool ours = state.range(0) != 0;
    renderer::RenderAssets assets;
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    ui_toolkit::add_input(app.world());
    app.insert_resource(client::visuals::FeatureSwitches{});
    app.insert_resource(client::render::MeshAssets{&assets});
    app.add_message<game::protocol::AdminCmd>();
    app.init_resource<game::client_net::InputSource>();
    app.insert_resource(game::client_net::PredictedPlayer{});
    app.insert_resource(game::mirror::DayClock{1, 0, 0.0f, 1200.0f, false});
    game::mirror::ServerClock clock;
    clock.valid = true;
    app.insert_resource(clock);
    app.add_plugin(client::visuals::VisualsPlugin{client::visuals::preset_record(client::visuals::FixedPreset::Medium)});
    if (ours) {
        app.insert_resource(client::play::TargetOutline{{{{3, 64, 5}, {0, 0, 0}}}, 1, false});
        app.add_plugin(client::sky::StarsPlugin{std::uint16_t{4096}});
        app.add_plugin(client::sky::OutlinePlugin{});
        // The ground's light, the skirt, the overcast sky and the shafts, over a block material.
        renderer::Material block;
        block.uniforms.assign(client::render::chunk_block::SIZE, 0);
        app.insert_resource(client::render::ChunkMaterial{assets.add_material(block)});
        app.insert_resource(game::mirror::ClientWorld{});
        app.add_plugin(client::sky::SkirtPlugin{12});
        app.add_plugin(client::sky::MaterialLightPlugin{12, 4096, 1.0877386f});
        app.add_plugin(client::sky::OvercastPlugin{});
        app.add_plugin(client::sky::ShaftsPlugin{true});
        client::admin::add_admin_panel_plugin(app);
        app.insert_resource(client::ui::UiFonts{});
        app.insert_resource(client::ui::FontsReady{});
    }
    const auto s = client::visuals::visuals_settings_from(client::visuals::preset_record(client::visuals::FixedPreset::Medium));
    const engine::Entity cam = app.world().spawn(client::visuals::ChunkViewer{}, s.visuals, s.range, client::visuals::Transform{});
    app.world().resource_mut<client::visuals::SunAngles>() = {150.0f, -30.0f};
    app.update();
    if (ours) {
        app.world().resource_mut<game::mirror::AdminSession>().granted = true;
        app.world().resource_mut<client::admin::AdminPanel>().open = true;
    }
    app.update();
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        // The camera and the player move; the sun sinks a little.
        app.world().get_mut<client::visuals::Transform>(cam)->translation = {t * 4.0f, 64.0f + std::sin(t), t};
        app.world().resource_mut<game::client_net::PredictedPlayer>().current.pos = {t * 4.0f, 62.4f, t};
        app.world().resource_mut<game::mirror::ServerClock>().now_tick = t * 32.0;
        app.world().resource_mut<client::visuals::SunAngles>().elevation_deg = -30.0f + std::sin(t) * 0.1f;
        app.update();
    }
}
BENCHMARK(BM_NightSkyAndAdminPanel)->Arg(0)->Arg(1)->ArgNames({"ours"})->Unit(benchmark::kMicrosecond);

}  // namespace
