#pragma once
// The game's sky as the window draws it: the visuals assembly (sun, moon,
// atmosphere, exposure) with the scene draws and the sky plugins, its game
// camera extracted by the visuals and drawn by the lit renderer on an EGL
// surfaceless context into an offscreen target that tests read back.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/render/gpu_tests/lit_gpu.hpp"
#include "client/render/water_meshing.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace client::sky::testing {

struct SkyView {
    glm::vec3 eye{0.0f, 64.0f, 0.0f};
    glm::vec3 look_at{0.0f, 64.0f, -10.0f};
    visuals::SunAngles sun{150.0f, 30.0f};
    std::uint32_t width = 320, height = 180;
    visuals::GraphicsSettings profile = visuals::preset_record(visuals::FixedPreset::Medium);
};

class SkyHarness {
public:
    explicit SkyHarness(SkyView view, const std::function<void(engine::App&)>& extend = {})
        : view_(std::move(view)), gpu_(view_.width, view_.height) {
        if (!gpu_.ready()) return;
        app_.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
        app_.insert_resource(game::mirror::ClientWorld{});
        app_.add_message<game::mirror::ChunkEvent>();
        app_.insert_resource(visuals::InstantSky{});
        app_.add_plugin(render::SceneDrawPlugin{});
        if (extend) extend(app_);
        app_.add_plugin(visuals::VisualsPlugin{view_.profile});
        if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>()) {
            for (const auto& setup : hooks->setup) setup(gpu_.renderer());
            for (const auto& setup : hooks->lit_setup) setup(gpu_.renderer(), gpu_.lit());
        }
        const auto prepared = app_.prepare();
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().message);
        visuals::CameraSettings s = visuals::visuals_settings_from(view_.profile);
        s.visuals.projection.aspect = float(view_.width) / float(view_.height);
        camera_ = app_.world().spawn(visuals::ChunkViewer{}, s.visuals, s.range, transform_of(view_.eye, view_.look_at));
        app_.world().resource_mut<visuals::SunAngles>() = view_.sun;
        ready_ = prepared.has_value();
    }

    static visuals::Transform transform_of(const glm::vec3& eye, const glm::vec3& at) {
        const renderer::CameraPose pose = renderer::look_at(eye, at, {0.0f, 1.0f, 0.0f});
        visuals::Transform t;
        t.translation = pose.position;
        t.rotation = pose.rotation;
        return t;
    }

    bool ready() const { return ready_; }
    engine::App& app() { return app_; }
    engine::World& world() { return app_.world(); }
    engine::Entity camera() const { return camera_; }
    renderer::lit::LitRenderer& lit() { return gpu_.lit(); }
    renderer::Renderer& renderer() { return gpu_.renderer(); }
    void set_sun(visuals::SunAngles sun) { world().resource_mut<visuals::SunAngles>() = sun; }
    void look(const glm::vec3& eye, const glm::vec3& at) {
        view_.eye = eye;
        view_.look_at = at;
        *world().get_mut<visuals::Transform>(camera_) = transform_of(eye, at);
    }

    // One update of the app and one lit frame of its game camera.
    void frame() {
        app_.update();
        EXPECT_TRUE(gpu_.lit().frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            EXPECT_TRUE(visuals::extract_visuals(app_.world(), rw, l, view_.width, view_.height));
            for (renderer::ExtractedCamera& c : rw.cameras) c.target = gpu_.target();
            client::app::ExtractContext c{app_.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>())
                for (const auto& fn : hooks->extract) fn(c);
        }));
        gpu_.end_frame();
    }

    // A frame as the menus draw it: one camera on the harness's target with a clear colour and no
    // lit view of the world.
    void camera_only_frame(const std::array<float, 4>& clear) {
        app_.update();
        EXPECT_TRUE(gpu_.lit().frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld&) {
            renderer::ExtractedCamera camera;
            camera.width = view_.width;
            camera.height = view_.height;
            camera.target = gpu_.target();
            camera.clear_color = clear;
            rw.cameras.push_back(camera);
        }));
        gpu_.end_frame();
    }

    std::optional<renderer::image::Rgba8Image> read() { return gpu_.read(); }

    glm::ivec2 pixel_of(const glm::vec3& p) const {
        return render::testing::pixel_of(renderer::look_at(view_.eye, view_.look_at, {0.0f, 1.0f, 0.0f}),
                                         float(view_.width) / float(view_.height), p, view_.width, view_.height);
    }

private:
    SkyView view_;
    render::testing::LitGpu gpu_;
    engine::App app_;
    engine::Entity camera_;
    bool ready_ = false;
};

// The 3 x 3 x 3 chunks around the origin into the mirror, each announced: stone below, the
// given ground chunk at layer 0 (by its column), air above.
inline void load_ground(SkyHarness& h, const std::function<voxel_core::Chunk(int x, int z)>& ground) {
    auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                const voxel_core::Chunk c = y < 0 ? voxel_core::Chunk(voxel_core::blocks::STONE) : y == 0 ? ground(x, z) : voxel_core::Chunk();
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(c));
                h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
}

// Frames until every chunk and water mesh is in (at most 400).
inline void settle_meshes(SkyHarness& h) {
    for (int i = 0; i < 400; ++i) {
        h.frame();
        const auto& m = h.world().resource<render::ChunkMeshing>();
        const auto* water = h.world().get_resource<render::WaterMeshing>();
        if (i > 8 && m.pending_chunk_meshes() == 0 && m.jobs.empty() && (!water || (water->jobs.empty() && water->dirty.empty())))
            break;
    }
}

inline double luma(const renderer::image::Rgba8Image& img, int x, int y) {
    const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
    return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
}

// Mean luma of the (2 r + 1)² pixels around p, those on the picture; a patch wholly off it
// fails the test.
inline double patch_luma(const renderer::image::Rgba8Image& img, glm::ivec2 p, int r) {
    double sum = 0.0;
    int n = 0;
    for (int y = p.y - r; y <= p.y + r; ++y)
        for (int x = p.x - r; x <= p.x + r; ++x) {
            if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
            sum += luma(img, x, y);
            ++n;
        }
    EXPECT_GT(n, 0) << "patch off the picture at " << p.x << "," << p.y;
    return n > 0 ? sum / n : 0.0;
}

// Pixels brighter than their whole 5 × 5 surround by more than `step`: points of light.
inline int bright_points(const renderer::image::Rgba8Image& img, double step, int y_end) {
    int n = 0;
    for (int y = 2; y < std::min<int>(y_end, int(img.height) - 2); ++y)
        for (int x = 2; x < int(img.width) - 2; ++x) {
            const double c = luma(img, x, y);
            double ring = 0.0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (std::abs(dx) == 2 || std::abs(dy) == 2) ring = std::max(ring, luma(img, x + dx, y + dy));
            n += c > ring + step ? 1 : 0;
        }
    return n;
}

}  // namespace client::sky::testing
