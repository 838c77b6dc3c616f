#pragma once
// A local world drawn the way the game window draws it: the chunk plugins in
// an app whose frames go through the lit renderer on an EGL surfaceless
// context, into an offscreen target that tests read back. The sun, sky and
// exposure come from the visuals' daylight model at a chosen sun elevation, and
// a moon, when asked for, stands opposite the sun as the game's does.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/render/gpu_tests/lit_gpu.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::render::testing {

struct LitView {
    glm::vec3 eye{0.0f};
    glm::vec3 look_at{0.0f};
    float sun_elevation_deg = 50.0f;
    float sun_azimuth_deg = 0.0f;  // the sun stands towards +x at 0, towards +z at 90
    bool shadows = true;
    std::optional<float> ev100;  // absent: the open-sky exposure at the sun's elevation
    std::optional<float> moon_lux;  // a moon of this illuminance opposite the sun, after it in the lights; absent: none
    bool tonemap = true;  // off: the frame keeps the exposed linear light, clamped
    std::uint32_t width = 640, height = 360;
};

class LitWorldHarness {
public:
    // Builds the app (chunk plugins, lit shading) and the GPU; extend adds a test's own plugins first.
    explicit LitWorldHarness(LitView view, const std::function<void(engine::App&)>& extend = {})
        : view_(view), gpu_(view.width, view.height) {
        if (!gpu_.ready()) return;
        app_.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
        app_.insert_resource(game::mirror::ClientWorld{});
        app_.add_message<game::mirror::ChunkEvent>();
        if (extend) extend(app_);
        app_.add_plugin(SceneDrawPlugin{});
        app_.add_plugin(ChunkMaterialPlugin{ChunkShading::Lit});
        app_.add_plugin(ChunkRenderPlugin{});
        if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>())
            for (const auto& setup : hooks->setup) setup(gpu_.renderer());
        if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>())
            for (const auto& setup : hooks->lit_setup) setup(gpu_.renderer(), gpu_.lit());
        const auto prepared = app_.prepare();
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().message);
        ready_ = prepared.has_value() && gpu_.ready();
    }

    bool ready() const { return ready_; }
    // The exposure of the frames drawn from now on (absent: the open sky's).
    void set_ev100(std::optional<float> ev100) { view_.ev100 = ev100; }
    engine::App& app() { return app_; }
    engine::World& world() { return app_.world(); }
    renderer::Renderer& renderer() { return gpu_.renderer(); }
    renderer::lit::LitRenderer& lit_renderer() { return gpu_.lit(); }
    renderer::Device& device() { return gpu_.device(); }

    void mirror(voxel_core::ChunkPos p, voxel_core::Chunk chunk) {
        world().resource_mut<game::mirror::ClientWorld>().insert_chunk(p, std::make_shared<const voxel_core::Chunk>(std::move(chunk)));
        world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
    }

    // One update of the app and one lit frame.
    void frame() {
        app_.update();
        const float h = view_.sun_elevation_deg * visuals::DEG, a = view_.sun_azimuth_deg * visuals::DEG;
        const glm::vec3 towards_sun(std::cos(h) * std::cos(a), std::sin(h), std::cos(h) * std::sin(a));
        visuals::SkyLightInput in;
        in.elevation_deg = view_.sun_elevation_deg;
        const visuals::SkyLightBalance balance = visuals::balance_sky_lights(in);
        EXPECT_TRUE(gpu_.lit().frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            renderer::ExtractedCamera cam;
            cam.pose = renderer::look_at(view_.eye, view_.look_at, {0.0f, 1.0f, 0.0f});
            renderer::Perspective lens;
            lens.aspect = float(view_.width) / float(view_.height);
            lens.far = 2000.0f;
            cam.projection = lens;
            cam.target = gpu_.target();
            cam.width = view_.width;
            cam.height = view_.height;
            rw.cameras.push_back(cam);
            renderer::lit::LitCamera lc;
            lc.camera = 0;
            lc.ev100 = view_.ev100.value_or(visuals::open_sky_exposure(view_.sun_elevation_deg, visuals::CameraMeter{}));
            lc.atmosphere = renderer::lit::Atmosphere::earth();
            renderer::lit::EnvironmentLight env;
            env.intensity = balance.environment;
            lc.environment = env;
            if (view_.tonemap) lc.tonemap = renderer::lit::Tonemap{};
            l.cameras.push_back(lc);
            renderer::lit::DirectionalLight sun;
            sun.direction = -towards_sun;
            sun.illuminance = view_.sun_elevation_deg > 0.0f ? balance.sun_lux : 0.0f;
            if (view_.shadows) {
                renderer::lit::DirectionalShadows shadows;
                shadows.cascades = {4, 0.1f, 160.0f, 8.0f, 0.2f};
                shadows.depth_bias = 0.02f;
                shadows.normal_bias = 1.8f;
                sun.shadows = shadows;
            }
            l.directional.push_back(sun);
            if (view_.moon_lux) {
                // Opposite azimuth and elevation: the point of the sky across from the sun.
                renderer::lit::DirectionalLight moon;
                moon.direction = towards_sun;
                moon.color = visuals::MOON_COLOUR;
                moon.illuminance = *view_.moon_lux;
                l.directional.push_back(moon);
            }
            l.ambient = glm::vec3(balance.ambient);
            app_.world().query<const visuals::PointLightC, const visuals::Transform, const visuals::Visibility>().each(
                [&](const visuals::PointLightC& p, const visuals::Transform& t, const visuals::Visibility& v) {
                    if (!v.visible) return;
                    renderer::lit::PointLight light = p.light;
                    light.position = t.translation;
                    l.points.push_back(light);
                });
            client::app::ExtractContext c{app_.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>())
                for (const auto& fn : hooks->extract) fn(c);
        }));
        gpu_.end_frame();
    }

    // Frames until the meshing is done (and at least min_frames), at most max_frames; the count run.
    int settle(int min_frames, int max_frames) {
        int n = 0;
        for (; n < max_frames; ++n) {
            frame();
            const ChunkMeshing& m = world().resource<ChunkMeshing>();
            if (n >= min_frames && m.pending_chunk_meshes() == 0 && m.jobs.empty()) break;
        }
        return n;
    }

    std::optional<renderer::image::Rgba8Image> read() { return gpu_.read(); }

    glm::ivec2 pixel_of(const glm::vec3& p) const {
        renderer::Perspective lens;
        lens.aspect = float(view_.width) / float(view_.height);
        const renderer::CameraPose pose = renderer::look_at(view_.eye, view_.look_at, {0.0f, 1.0f, 0.0f});
        const glm::vec4 clip = renderer::projection_matrix(lens) * renderer::view_matrix(pose) * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {int((ndc.x * 0.5f + 0.5f) * float(view_.width)), int((0.5f - ndc.y * 0.5f) * float(view_.height))};
    }

private:
    LitView view_;
    LitGpu gpu_;
    engine::App app_;
    bool ready_ = false;
};

// Mean luma (0..255) of a square of pixels around p.
inline double area_luma(const renderer::image::Rgba8Image& img, glm::ivec2 p, int r = 3) {
    double sum = 0.0;
    int n = 0;
    for (int y = p.y - r; y <= p.y + r; ++y)
        for (int x = p.x - r; x <= p.x + r; ++x) {
            if (x < 0 || y < 0 || std::uint32_t(x) >= img.width || std::uint32_t(y) >= img.height) continue;
            const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
            sum += 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
            ++n;
        }
    return n > 0 ? sum / n : -1.0;
}

}  // namespace client::render::testing
