#pragma once
// The GPU frame benchmarks' world: one scene row's fixture world drawn lit through the scene
// harness's offscreen app, by one camera at the row's eye (or another), under the row's sun, and
// the wait until the world is generated and meshed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "client/app/capture_target.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/stages.hpp"

namespace client::bench {

// Adds the lit scene and chunk plugins, the row's world generated from `seed` out to
// `view_radius` chunks, its sun, and the camera drawing into `image` from `eye`.
inline void add_scene_world(engine::App& app, const scene_harness::SceneRow& row, std::uint64_t seed, std::int32_t view_radius,
                            const scene_harness::CameraTransform& eye, client::app::CaptureTarget target, std::uint32_t width,
                            std::uint32_t height) {
    app.add_plugin(render::SceneDrawPlugin{});
    app.add_plugin(render::LitScenePlugin{});
    app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
    app.add_plugin(render::ChunkRenderPlugin{});
    app.add_plugin(singleplayer::LocalWorldPlugin{scene_harness::fixture_filler(row.fixture), seed, view_radius});
    app.insert_resource(visuals::SunAngles{row.sun_azimuth_deg, row.sun_elevation_deg});
    const glm::vec3 sun = scene_harness::scene_sun_direction(row.sun_azimuth_deg, row.sun_elevation_deg);
    app.add_systems(engine::Startup, engine::system("bench::scene_world_camera", [eye, sun, image = target.image, width,
                                                                                   height](engine::World& w) {
                        render::SceneCamera camera;
                        camera.image = image;
                        camera.projection = renderer::Perspective{1.0471976f, float(width) / float(height), 0.1f, 1024.0f};
                        w.spawn(render::Transform{eye.translation, eye.rotation}, visuals::ChunkViewer{}, camera, render::LitView{});
                        w.insert_resource(render::Sun{sun});
                    }));
}

// Updates the app until its world is generated and meshed and `more` holds too, at most three
// minutes; the frames that took, or none when the world never came.
inline std::optional<std::uint32_t> settle_scene_world(engine::App& app, const std::function<bool(engine::World&)>& more = {}) {
    engine::World& w = app.world();
    const auto settled = [&] {
        const auto* idle = w.get_resource<singleplayer::LocalWorldIdle>();
        const auto* chunks = w.get_resource<render::ChunkMeshing>();
        return idle != nullptr && idle->idle && chunks != nullptr && chunks->jobs.empty() && chunks->pending_chunk_meshes() == 0 &&
               (!more || more(w));
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::uint32_t frames = 0;
    while (!settled() && std::chrono::steady_clock::now() < until) {
        app.update();
        ++frames;
    }
    if (!settled()) return std::nullopt;
    return frames;
}

}  // namespace client::bench
