#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/testing/private_display.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/window/sdl_window.hpp"
#include "scene.hpp"
#include "test_paths.hpp"

namespace renderer {
namespace {

// Keeps every library loaded so far in memory for the rest of the process,
// so leak reports from drivers that would be unloaded can still name them
// (and the suppression file can match them).
void pin_loaded_libraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

TEST(WindowTest, OpensAWindowAndRendersFramesIntoIt) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    auto window = window::SdlWindow::create({.title = "renderer test", .width = 320, .height = 180, .vsync = false});
    ASSERT_TRUE(window) << window.error().message;
    pin_loaded_libraries();
    auto device = gl::GlDevice::create({});
    ASSERT_TRUE(device) << device.error().message;
    {
        Renderer r(**device, ShaderLoader(std::filesystem::path(TZN_SHADER_DIR)));
        std::vector<RenderError> errors;
        r.set_error_handler([&](const RenderError& e) {
            errors.push_back(e);
            return ErrorPolicy::Continue;
        });
        const auto scene = testing::TestScene::build(r);
        const std::uint32_t w = (*window)->width(), h = (*window)->height();
        ASSERT_GT(w, 0u);
        std::array<GLubyte, 4> sky{};
        ReadbackHandle shot;
        for (int frame = 0; frame < 5; ++frame) {
            (*window)->poll_events();
            ASSERT_TRUE(r.frame([&](RenderWorld& world) { scene.extract(world, {}, w, h); }));
            glReadPixels(2, static_cast<GLint>(h) - 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sky.data());
            // The back buffer is only defined until the swap.
            if (frame == 4) shot = (*device)->start_window_readback(w, h);
            (*window)->present();
        }
        // The readback of the last frame, rows top to bottom: the sky pixel
        // near the top-left corner, and the green cube where it projects.
        const auto img = (*device)->poll_readback(shot, true);
        ASSERT_TRUE(img.has_value());
        ASSERT_EQ(img->width, w);
        ASSERT_EQ(img->height, h);
        auto at = [&](std::uint32_t x, std::uint32_t y) { return img->pixels.data() + (std::size_t{y} * w + x) * 4; };
        EXPECT_TRUE(std::equal(sky.begin(), sky.end(), at(2, 2)));
        const auto cube = testing::TestScene::project(testing::TestScene::CUBE_POSITIONS[1] + glm::vec3(0, 0.5f, 0), w, h);
        const std::uint8_t* top = at(static_cast<std::uint32_t>(cube.x), static_cast<std::uint32_t>(cube.y));
        EXPECT_GT(top[1], top[0] + 60);
        EXPECT_GT(top[1], top[2] + 60);
        EXPECT_EQ(r.stats().extracted, 4u);
        EXPECT_EQ(r.stats().not_ready, 0u);
        // The sky's clear colour reached the window's framebuffer: blue over red.
        EXPECT_GT(sky[2], sky[0] + 50) << int(sky[0]) << "," << int(sky[1]) << "," << int(sky[2]);
        for (const RenderError& e : errors) ADD_FAILURE() << render_error_kind_name(e.kind) << ": " << e.message;
    }
    device->reset();
}

// SDL takes int sides: one past that range is refused, never wrapped into a one-pixel window.
TEST(WindowTest, ASideBeyondAnIntIsRefused) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{4294967295u, 180}, {320, 2147483648u}};
    for (const auto& [w, h] : sizes) {
        auto window = window::SdlWindow::create({.title = "renderer test", .width = w, .height = h, .vsync = false});
        ASSERT_FALSE(window) << w << "x" << h << " opened at " << (*window)->width() << "x" << (*window)->height();
        EXPECT_NE(window.error().message.find(std::to_string(w) + "x" + std::to_string(h)), std::string::npos)
            << window.error().message;
    }
}

// A window with a smallest size keeps it through every resize, and one made smaller grows to it.
TEST(WindowTest, ASmallestSideHoldsThroughResizes) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    auto window = window::SdlWindow::create({.title = "renderer test", .width = 300, .height = 180, .min_width = 320, .min_height = 320, .vsync = false});
    ASSERT_TRUE(window) << window.error().message;
    pin_loaded_libraries();
    SDL_Window* handle = (*window)->handle();
    int w = 0, h = 0;
    SDL_GetWindowSize(handle, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(320, 320));
    const std::pair<int, int> asked[] = {{1, 1}, {319, 640}, {640, 200}, {321, 320}};
    const std::pair<int, int> held[] = {{320, 320}, {320, 640}, {640, 320}, {321, 320}};
    for (std::size_t i = 0; i < std::size(asked); ++i) {
        SDL_SetWindowSize(handle, asked[i].first, asked[i].second);
        SDL_GetWindowSize(handle, &w, &h);
        EXPECT_EQ(std::pair(w, h), held[i]) << asked[i].first << "x" << asked[i].second;
    }
}

}  // namespace
}  // namespace renderer
