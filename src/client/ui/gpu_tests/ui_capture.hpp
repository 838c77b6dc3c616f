/*
 * Each call to capture_ui builds its own GL context, device and renderer, draws one frame and
 * tears them down, so two captures share nothing but the world they are given. That world must
 * already hold the TextContext and UiImages resources, which the pass reads. Failures during setup
 * are recorded as test failures and end in nullopt, while a PNG that cannot be encoded fails the
 * test but still returns the pixels.
 */
#pragma once
// Draws a world's UI through the UI pass on EGL (llvmpipe), reads it back and
// writes it as a PNG under the capture folder.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "renderer/capture.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/image/png.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "test_paths.hpp"

namespace client::ui_capture {

struct CaptureShot {
    std::uint32_t width = 1280, height = 720;
    std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
    std::string png;  // file name under TZN_CAPTURE_DIR
    // Sees the draw list before it is drawn.
    std::function<void(const ui_toolkit::UiDrawList&)> inspect;
};

inline std::optional<renderer::image::Rgba8Image> capture_ui(engine::World& w, const CaptureShot& shot) {
    auto ctx = renderer::gl::EglSurfacelessContext::create({.debug = true});
    if (!ctx) {
        ADD_FAILURE() << ctx.error().message;
        return std::nullopt;
    }
    auto dev = renderer::gl::GlDevice::create({});
    if (!dev) {
        ADD_FAILURE() << dev.error().message;
        return std::nullopt;
    }
    renderer::Device& device = **dev;
    std::optional<renderer::image::Rgba8Image> image;
    // The pass's callback captures this list by reference and hands out its address, so it is
    // declared outside the scope that holds the renderer and the pass, and outlives both.
    ui_toolkit::UiDrawList list;
    {
        const renderer::ShaderLoader shaders(std::filesystem::path(TZN_SHADER_DIR));
        renderer::Renderer r(device, shaders);
        auto pass = ui_toolkit::UiPass::create(device, shaders);
        EXPECT_TRUE(pass) << pass.error().message;
        if (!pass) return std::nullopt;
        EXPECT_TRUE((*pass)->add_to_graph(r, [&](const renderer::FrameContext&) { return &list; },
                                          *w.resource<ui_toolkit::TextContext>().atlas, &w.resource<ui_toolkit::UiImages>()));
        auto target = device.create_render_target({shot.width, shot.height, renderer::PixelFormat::Srgba8, true});
        EXPECT_TRUE(target);
        if (!target) return std::nullopt;
        // Filling the list after the pass was added is enough, because the callback returns the
        // address of this same object once the frame runs.
        list = ui_toolkit::build_ui_draw_list(w);
        if (shot.inspect) shot.inspect(list);
        EXPECT_TRUE(r.frame([&](renderer::RenderWorld& world) {
            renderer::ExtractedCamera cam;
            cam.target = *target;
            cam.width = shot.width;
            cam.height = shot.height;
            cam.clear_color = shot.clear;
            cam.depth_prepass = false;
            world.cameras.push_back(cam);
        }));
        // The pixels are read while the target still exists. An empty result is not reported here,
        // so the caller has to check it.
        image = renderer::read_target(device, *target);
        device.destroy_render_target(*target);
        device.finish();
        while (auto e = device.take_error()) ADD_FAILURE() << e->message;
    }
    if (!image) return image;
    const auto png = renderer::image::encode_png(*image);
    EXPECT_TRUE(png);
    if (!png) return image;
    const auto out = std::filesystem::path(TZN_CAPTURE_DIR) / shot.png;
    std::filesystem::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return image;
}

}  // namespace client::ui_capture
