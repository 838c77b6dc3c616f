#pragma once
// The far-terrain GPU scenes: generated chunks mirrored round the origin and the test that the
// local tile source, the far meshing and the chunk meshing have all finished.
#include <memory>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::lod::testing {

inline constexpr std::uint64_t FAR_SEED = 42;
inline constexpr auto FAR_KIND = voxel_core::worldgen::WorldgenKind::TerrainV5;
inline constexpr std::uint32_t FAR_W = 640;
inline constexpr std::uint32_t FAR_H = 360;

// An offscreen app with the chunk drawing and the local tile source to a horizon, capturing
// FAR_W x FAR_H; a test adds its own plugins before it prepares.
inline std::unique_ptr<engine::App> far_scene_app(std::uint16_t horizon_m) {
    auto app = capture::offscreen_app_base(0);
    render::testing::use_source_shaders(*app);
    app->insert_resource(game::mirror::ClientWorld{});
    app->add_plugin(render::SceneDrawPlugin{});
    app->add_plugin(render::ChunkMaterialPlugin{});
    app->add_plugin(render::ChunkRenderPlugin{});
    app->add_plugin(LodPlugin{LocalLodSource{horizon_m, 3, FAR_SEED, static_cast<std::uint8_t>(FAR_KIND)}});
    capture::add_capture_target(*app, FAR_W, FAR_H);
    return app;
}

// The 3 x 3 columns round the origin, layers -2..5, each announced as loaded.
inline void mirror_generated_columns(engine::World& world, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    auto& mirror = world.resource_mut<game::mirror::ClientWorld>();
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = -2; y <= 5; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(seed, kind, p)));
                world.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
}

// The capturing camera from eye towards look, seeing 8 km far.
inline engine::Entity spawn_far_camera(engine::World& world, glm::vec3 eye, glm::vec3 look) {
    const renderer::CameraPose pose = renderer::look_at(eye, look, {0.0f, 1.0f, 0.0f});
    render::SceneCamera camera;
    camera.image = world.resource<client::app::CaptureTarget>().image;
    renderer::Perspective lens;
    lens.far = 8000.0f;
    camera.projection = lens;
    return world.spawn(camera, render::Transform{pose.position, pose.rotation});
}

inline bool far_scene_settled(engine::World& world) {
    const auto& local = world.resource<LocalLod>();
    const auto& m = world.resource<LodMeshing>();
    const auto& chunks = world.resource<render::ChunkMeshing>();
    return local.planned && local.queue.empty() && local.tasks.empty() && m.tasks.empty() && m.want.empty() &&
           chunks.jobs.empty() && chunks.pending_chunk_meshes() == 0;
}

}  // namespace client::lod::testing
