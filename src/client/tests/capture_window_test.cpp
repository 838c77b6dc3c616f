#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "client/app/capture_target.hpp"
#include "client/app/window_captures.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "engine/log.hpp"
#include "renderer/image/png.hpp"
#include "renderer/null_device.hpp"

namespace client::capture::capture_window_test {
namespace {

// A window request is read back from the back buffer and written as a PNG of
// the window's size; image requests are left for the offscreen renderer; a
// failed readback or write is counted and logged, and no file appears.
TEST(WindowCaptures, ServesPrimaryWindowRequestsThroughTheReadbackToAFile) {
    const auto dir = client::shell::testing::sandbox();
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::filesystem::path path;
        const char* error;  // null: written
    };
    const Case cases[] = {
        {"written", 320, 180, dir / "window.png", nullptr},
        {"folder missing", 320, 180, dir / "missing" / "window.png", "capture: cannot write "},
        {"empty framebuffer", 0, 180, dir / "empty.png", "capture: the window has no pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World world;
        const auto image_path = dir / "image.png";
        client::app::capture_request_target(world, client::app::CaptureTarget::of_image({0}), image_path);
        client::app::capture_request_target(world, client::app::CaptureTarget::primary_window(), c.path);
        renderer::NullDevice device;
        // Inline writes, so the file is there once poll returns.
        client::app::WindowCaptures captures([](std::function<void()> job) { job(); });
        engine::log::Capture log;

        captures.take(world, device, c.width, c.height);
        const auto& pending = world.resource<client::app::ScreenshotRequests>().pending;
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].path, image_path);
        captures.poll(world, device);

        EXPECT_EQ(captures.in_flight(), 0u);
        EXPECT_FALSE(std::filesystem::exists(image_path));
        if (c.error == nullptr) {
            EXPECT_EQ(captures.written(), 1u);
            EXPECT_EQ(captures.failed(), 0u);
            auto png = renderer::image::load_png(c.path);
            ASSERT_TRUE(png.has_value()) << png.error();
            EXPECT_EQ(png->width, c.width);
            EXPECT_EQ(png->height, c.height);
            EXPECT_FALSE(device.take_error().has_value());
            EXPECT_FALSE(client::app::capture_failed(world, c.path));
        } else {
            // Noted for the run waiting on the file, which then stops waiting.
            EXPECT_TRUE(client::app::capture_failed(world, c.path));
            EXPECT_FALSE(client::app::capture_failed(world, image_path));
            EXPECT_EQ(captures.written(), 0u);
            EXPECT_EQ(captures.failed(), 1u);
            EXPECT_FALSE(std::filesystem::exists(c.path));
            const auto texts = log.texts();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const std::string& t) { return t.find(c.error) != std::string::npos; }))
                << "no log line with " << c.error;
        }
        std::filesystem::remove(c.path);
    }
}

}  // namespace
}  // namespace client::capture::capture_window_test
