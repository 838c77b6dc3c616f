#pragma once
// The game's sky as the window draws it: the visuals assembly (sun, moon,
// atmosphere, exposure) with the scene draws and the sky plugins, its game
// camera extracted by the visuals and drawn by the lit renderer on an EGL
// surfaceless context into an offscreen target that tests read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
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
    explicit SkyHarness(SkyView view, const std::function<void(engine::App&)>& extend = {}) : view_(std::move(view)) {
        auto ctx = renderer::gl::EglSurfacelessContext::create({.debug = true});
        if (!ctx) {
            ADD_FAILURE() << "EGL surfaceless: " << ctx.error().message;
            return;
        }
        context_ = std::move(*ctx);
        auto dev = renderer::gl::GlDevice::create({});
        if (!dev) {
            ADD_FAILURE() << "GL device: " << dev.error().message;
            return;
        }
        device_ = std::move(*dev);
        renderer_ = std::make_unique<renderer::Renderer>(*device_, renderer::ShaderLoader(TZN_SHADER_DIR));
        renderer_->set_pipeline_budget(64);
        renderer_->set_error_handler([this](const renderer::RenderError& e) {
            errors_.push_back(e);
            return renderer::ErrorPolicy::Continue;
        });
        lit_ = std::make_unique<renderer::lit::LitRenderer>(*renderer_, renderer::lit::LitOptions{1024, 512});
        auto target = device_->create_render_target({view_.width, view_.height, renderer::PixelFormat::Srgba8, false});
        EXPECT_TRUE(target.has_value());
        if (target) target_ = *target;

        app_.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
        app_.insert_resource(game::mirror::ClientWorld{});
        app_.add_message<game::mirror::ChunkEvent>();
        app_.insert_resource(visuals::InstantSky{});
        app_.add_plugin(render::SceneDrawPlugin{});
        if (extend) extend(app_);
        app_.add_plugin(visuals::VisualsPlugin{view_.profile});
        if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>()) {
            for (const auto& setup : hooks->setup) setup(*renderer_);
            for (const auto& setup : hooks->lit_setup) setup(*renderer_, *lit_);
        }
        const auto prepared = app_.prepare();
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().message);
        visuals::CameraSettings s = visuals::visuals_settings_from(view_.profile);
        s.visuals.projection.aspect = float(view_.width) / float(view_.height);
        camera_ = app_.world().spawn(visuals::ChunkViewer{}, s.visuals, s.range, transform_of(view_.eye, view_.look_at));
        app_.world().resource_mut<visuals::SunAngles>() = view_.sun;
        ready_ = prepared.has_value() && target_.valid();
    }

    ~SkyHarness() {
        if (device_) {
            if (target_.valid()) device_->destroy_render_target(target_);
            device_->finish();
            while (auto e = device_->take_error()) errors_.push_back(*e);
        }
        lit_.reset();
        renderer_.reset();
        for (const renderer::RenderError& e : errors_)
            ADD_FAILURE() << renderer::render_error_kind_name(e.kind) << ": " << e.message;
        device_.reset();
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
    renderer::lit::LitRenderer& lit() { return *lit_; }
    renderer::Renderer& renderer() { return *renderer_; }
    void set_sun(visuals::SunAngles sun) { world().resource_mut<visuals::SunAngles>() = sun; }
    void look(const glm::vec3& eye, const glm::vec3& at) {
        view_.eye = eye;
        view_.look_at = at;
        *world().get_mut<visuals::Transform>(camera_) = transform_of(eye, at);
    }

    // One update of the app and one lit frame of its game camera.
    void frame() {
        app_.update();
        EXPECT_TRUE(lit_->frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            EXPECT_TRUE(visuals::extract_visuals(app_.world(), rw, l, view_.width, view_.height));
            for (renderer::ExtractedCamera& c : rw.cameras) c.target = target_;
            client::app::ExtractContext c{app_.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            if (const auto* hooks = app_.world().get_resource<client::app::RenderHooks>())
                for (const auto& fn : hooks->extract) fn(c);
        }));
        const base::Status paced = pacer_.end_frame(*device_);
        EXPECT_TRUE(paced) << paced.error().message;
    }

    std::optional<renderer::image::Rgba8Image> read() { return renderer::read_target(*device_, target_); }

    glm::ivec2 pixel_of(const glm::vec3& p) const {
        renderer::Perspective lens;
        lens.aspect = float(view_.width) / float(view_.height);
        const renderer::CameraPose pose = renderer::look_at(view_.eye, view_.look_at, {0.0f, 1.0f, 0.0f});
        const glm::vec4 clip = renderer::projection_matrix(lens) * renderer::view_matrix(pose) * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {int((ndc.x * 0.5f + 0.5f) * float(view_.width)), int((0.5f - ndc.y * 0.5f) * float(view_.height))};
    }

private:
    SkyView view_;
    std::unique_ptr<renderer::gl::EglSurfacelessContext> context_;
    std::unique_ptr<renderer::gl::GlDevice> device_;
    std::unique_ptr<renderer::Renderer> renderer_;
    std::unique_ptr<renderer::lit::LitRenderer> lit_;
    renderer::TargetHandle target_;
    renderer::GpuFramePacer pacer_;
    std::vector<renderer::RenderError> errors_;
    engine::App app_;
    engine::Entity camera_;
    bool ready_ = false;
};

inline double luma(const renderer::image::Rgba8Image& img, int x, int y) {
    const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
    return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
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
