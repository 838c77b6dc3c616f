/*
 * Sets up context, device, renderer, lit renderer and target in that order, each step relying on
 * the ones before it. A failed context or device ends the constructor early, so a test must see
 * ready() return true before it uses the accessors, which dereference their pointers unchecked.
 * Tests draw into target(), close a frame with end_frame() and fetch pixels with read().
 */
#pragma once
// The GPU side of the client's lit test scenes: an EGL surfaceless context,
// the GL device, the renderer and the lit renderer, drawing into one
// offscreen target that tests read back. Render errors fail the test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"
#include "test_paths.hpp"

namespace client::render::testing {

class LitGpu {
public:
    LitGpu(std::uint32_t width, std::uint32_t height) {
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
        // The handler holds this, which stays good because a LitGpu can be neither copied nor
        // moved. Continue lets later errors be gathered too.
        renderer_->set_error_handler([this](const renderer::RenderError& e) {
            errors_.push_back(e);
            return renderer::ErrorPolicy::Continue;
        });
        lit_ = std::make_unique<renderer::lit::LitRenderer>(*renderer_, renderer::lit::LitOptions{1024, 512});
        auto target = device_->create_render_target({width, height, renderer::PixelFormat::Srgba8, false});
        EXPECT_TRUE(target.has_value());
        if (target) target_ = *target;
    }

    ~LitGpu() {
        // Null when the constructor stopped early.
        if (device_) {
            if (target_.valid()) device_->destroy_render_target(target_);
            // Waits for submitted work, so that errors it raises can still be taken below.
            device_->finish();
            while (auto e = device_->take_error()) errors_.push_back(*e);
        }
        // Users go before what they use: the lit renderer was built on the renderer, and that on
        // the device. The context, declared first, goes last.
        lit_.reset();
        renderer_.reset();
        for (const renderer::RenderError& e : errors_)
            ADD_FAILURE() << renderer::render_error_kind_name(e.kind) << ": " << e.message;
        device_.reset();
    }

    // A lit renderer implies a context and a device, but the target can fail on its own.
    bool ready() const { return lit_ != nullptr && target_.valid(); }
    renderer::Renderer& renderer() { return *renderer_; }
    renderer::lit::LitRenderer& lit() { return *lit_; }
    renderer::Device& device() { return *device_; }
    renderer::TargetHandle target() const { return target_; }

    void end_frame() {
        const base::Status paced = pacer_.end_frame(*device_);
        EXPECT_TRUE(paced) << paced.error().message;
    }
    std::optional<renderer::image::Rgba8Image> read() { return renderer::read_target(*device_, target_); }

private:
    std::unique_ptr<renderer::gl::EglSurfacelessContext> context_;
    std::unique_ptr<renderer::gl::GlDevice> device_;
    std::unique_ptr<renderer::Renderer> renderer_;
    std::unique_ptr<renderer::lit::LitRenderer> lit_;
    renderer::TargetHandle target_;
    renderer::GpuFramePacer pacer_;
    std::vector<renderer::RenderError> errors_;
};

}  // namespace client::render::testing
