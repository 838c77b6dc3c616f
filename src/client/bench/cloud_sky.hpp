#pragma once
// The clouds' benchmark app: the game's visuals (sun, moon, sky, exposure) over the scene draws,
// a held wind of seed 5 and the clouds at a given tier, with the one game camera below the layer
// looking up into it. No GPU is needed to update it; the GPU benchmarks draw it lit.
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <glm/glm.hpp>

#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "renderer/camera.hpp"

namespace client::bench {

inline constexpr std::uint32_t CLOUD_SEED = 5;
inline constexpr glm::vec3 CLOUD_EYE{0.0f, 120.0f, 0.0f};
inline constexpr glm::vec3 CLOUD_AT{0.0f, 170.0f, -100.0f};  // the layer from below, out to a few hundred metres

// The sky tiers by their cloud values (march divisor, quality, shadow resolution).
inline constexpr clouds::CloudValues CLOUD_LOW{2, 3, 0};
inline constexpr clouds::CloudValues CLOUD_MEDIUM{1, 4, 512};
inline constexpr clouds::CloudValues CLOUD_HIGH{1, 6, 1024};

// `values` none: the clouds switched off, as `--disable clouds` leaves them. `fixed_cover` none:
// the seed's cover through its task. The graphics record is the medium preset whatever the
// cloud tier, so that the tiers differ in their clouds alone.
inline engine::Entity add_cloud_sky(engine::App& app, std::optional<clouds::CloudValues> values, std::optional<float> fixed_cover) {
    const visuals::GraphicsSettings profile = visuals::preset_record(visuals::FixedPreset::Medium);
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
    app.insert_resource(game::mirror::ClientWorld{});
    app.add_message<game::mirror::ChunkEvent>();
    app.add_plugin(render::SceneDrawPlugin{});
    wind::Wind wind;
    wind.seed = CLOUD_SEED;
    wind.held = true;
    app.insert_resource(wind);
    if (fixed_cover) app.insert_resource(clouds::FixedCloudCover{*fixed_cover});
    visuals::FeatureSwitches switches;
    switches.set(visuals::Feature::Clouds, values.has_value());
    app.insert_resource(switches);
    app.add_plugin(clouds::CloudsPlugin{values.value_or(CLOUD_MEDIUM)});
    app.add_plugin(visuals::VisualsPlugin{profile});
    visuals::CameraSettings s = visuals::visuals_settings_from(profile);
    const renderer::CameraPose pose = renderer::look_at(CLOUD_EYE, CLOUD_AT, {0.0f, 1.0f, 0.0f});
    visuals::Transform t;
    t.translation = pose.position;
    t.rotation = pose.rotation;
    return app.world().spawn(visuals::ChunkViewer{}, s.visuals, s.range, t);
}

// Frames until the seed's maps are in the images and the cover is the seed's or the fixed one;
// false after a minute.
inline bool settle_cloud_sky(engine::App& app, const std::function<void()>& frame) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        frame();
        const engine::World& w = app.world();
        const auto* images = w.get_resource<clouds::CloudImages>();
        const auto* field = w.get_resource<clouds::CoverField>();
        const bool cover_in = w.has_resource<clouds::FixedCloudCover>() || (field && field->result && !field->task.valid());
        if (images && images->seed == CLOUD_SEED && cover_in) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace client::bench
