#pragma once
// The camera, sun and sky of the GPU benchmarks' lit frames: one camera looking from `eye` at
// `at` into `target`, exposed at EV100 14 under the earth's atmosphere, and a shadowing sun.
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "client/app/render_hooks.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/client_world.hpp"
#include "platform/asset_root.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::bench {

// The app of a lit GPU benchmark's terrain: two workers of each pool, the mirrored world and
// its chunk events, and the chunks meshed and drawn lit (`corner_ao` for the chunk material).
inline void add_lit_terrain(engine::App& app, bool corner_ao = true) {
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
    app.insert_resource(game::mirror::ClientWorld{});
    app.add_message<game::mirror::ChunkEvent>();
    app.add_plugin(client::render::SceneDrawPlugin{});
    app.add_plugin(client::render::ChunkMaterialPlugin{client::render::ChunkShading::Lit, corner_ao});
    app.add_plugin(client::render::ChunkRenderPlugin{});
}

// Runs the render set-up hooks the app's plugins added, prepares the app and spawns its chunk
// viewer at `profile`'s camera settings, looking from `eye` at `at`; false when the app did not
// prepare.
inline bool prepare_lit_viewer(engine::App& app, renderer::Renderer& r, renderer::lit::LitRenderer& lit,
                               const client::visuals::GraphicsSettings& profile, float aspect, glm::vec3 eye, glm::vec3 at) {
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().setup) setup(r);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().lit_setup) setup(r, lit);
    if (!app.prepare()) return false;
    client::visuals::CameraSettings s = client::visuals::visuals_settings_from(profile);
    s.visuals.projection.aspect = aspect;
    const renderer::CameraPose pose = renderer::look_at(eye, at, {0.0f, 1.0f, 0.0f});
    client::visuals::Transform place;
    place.translation = pose.position;
    place.rotation = pose.rotation;
    app.world().spawn(client::visuals::ChunkViewer{}, s.visuals, s.range, place);
    return true;
}

// What a lit GPU benchmark draws with: a surfaceless EGL context, its GL device, a renderer
// that notes any render error in `failed`, the lit renderer over it and one sRGB target.
struct LitGpu {
    std::unique_ptr<renderer::gl::EglSurfacelessContext> ctx;
    std::unique_ptr<renderer::gl::GlDevice> device;
    std::unique_ptr<renderer::Renderer> r;
    std::unique_ptr<renderer::lit::LitRenderer> lit;
    renderer::TargetHandle target{};
    bool failed = false;
};

// Null, with the reason in `why`, when the context, the device or the target cannot be made.
inline std::unique_ptr<LitGpu> make_lit_gpu(std::uint32_t width, std::uint32_t height, std::string& why) {
    auto gpu = std::make_unique<LitGpu>();
    auto ctx = renderer::gl::EglSurfacelessContext::create({});
    if (!ctx) return why = "no EGL context", nullptr;
    gpu->ctx = std::move(*ctx);
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return why = "no GL device", nullptr;
    gpu->device = std::move(*device);
    gpu->r = std::make_unique<renderer::Renderer>(*gpu->device, renderer::ShaderLoader(platform::asset_root() / "shaders"));
    gpu->r->set_pipeline_budget(64);
    gpu->r->set_error_handler([g = gpu.get()](const renderer::RenderError&) {
        g->failed = true;
        return renderer::ErrorPolicy::Continue;
    });
    gpu->lit = std::make_unique<renderer::lit::LitRenderer>(*gpu->r);
    auto target = gpu->device->create_render_target({width, height, renderer::PixelFormat::Srgba8, false});
    if (!target) return why = "no render target", nullptr;
    gpu->target = *target;
    return gpu;
}

inline void add_lit_view(renderer::RenderWorld& rw, renderer::lit::LitWorld& l, glm::vec3 eye, glm::vec3 at,
                         renderer::TargetHandle target, std::uint32_t width, std::uint32_t height) {
    renderer::ExtractedCamera cam;
    cam.pose = renderer::look_at(eye, at, {0.0f, 1.0f, 0.0f});
    renderer::Perspective lens;
    lens.aspect = float(width) / float(height);
    lens.far = 2000.0f;
    cam.projection = lens;
    cam.target = target;
    cam.width = width;
    cam.height = height;
    rw.cameras.push_back(cam);
    renderer::lit::LitCamera lc;
    lc.ev100 = 14.0f;
    lc.atmosphere = renderer::lit::Atmosphere::earth();
    lc.tonemap = renderer::lit::Tonemap{};
    l.cameras.push_back(lc);
    renderer::lit::DirectionalLight sun;
    sun.direction = glm::normalize(glm::vec3(-0.4f, -0.8f, -0.3f));
    sun.shadows = renderer::lit::DirectionalShadows{};
    l.directional.push_back(sun);
    l.ambient = glm::vec3(4000.0f);
}

}  // namespace client::bench
