#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "client/app/exit.hpp"
#include "client/app/options.hpp"
#include "client/app/window_plugin.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/windowed.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "platform/testing/private_display.hpp"
#include "renderer/image/png.hpp"

namespace client::capture::capture_window_x11_test {
namespace {

int srgb_byte(float linear) {
    const float v = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(v * 255.0f));
}

// The capture run of a windowed mode; ends the process.
[[noreturn]] void run_windowed_capture(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
    const std::vector<std::string_view> argv{"--scene", "lake", "--windowed"};
    auto parsed = game::cli::parse_arguments(app::client_command_line(), argv);
    if (!parsed) std::_Exit(98);
    auto [app, target] = offscreen_app(windowed_capture_settings(*parsed, w, h), w, h);
    app->add_plugin(app::ExitNowPlugin{true});
    app->add_plugin(CapturePlugin{path, w, h, 3});
    app->run();
    std::_Exit(99);  // the exit line never came
}

// A windowed capture run reads the window's own frame: the file has the
// window's size and its clear colour, and the run ends with status 0.
TEST(CaptureWindowX11, AWindowedCaptureWritesTheWindowsFrameAndExitsWithZero) {
    ASSERT_EQ(platform_test::use_private_display(), "");
    constexpr std::uint32_t W = 320, H = 180;
    const auto path = client::shell::testing::sandbox() / "shot.png";
    EXPECT_EXIT(run_windowed_capture(path, W, H), ::testing::ExitedWithCode(0), "exit: code 0, teardown_skipped");

    auto png = renderer::image::load_png(path);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(png->width, W);
    EXPECT_EQ(png->height, H);
    // The window's framebuffer is sRGB-encoded, as the capture images are.
    for (const auto& [x, y] : {std::pair{W / 2, H / 2}, std::pair{0u, 0u}, std::pair{W - 1, H - 1}}) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
        const std::uint8_t* p = png->pixels.data() + (std::size_t{y} * W + x) * 4;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(p[ch], srgb_byte(app::WINDOW_CLEAR_COLOR[static_cast<std::size_t>(ch)]), 2) << "channel " << ch;
        EXPECT_EQ(p[3], 255);
    }
}

}  // namespace
}  // namespace client::capture::capture_window_x11_test
