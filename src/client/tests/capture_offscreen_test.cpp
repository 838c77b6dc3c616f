#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "engine/log.hpp"
#include "renderer/image/png.hpp"
#include "renderer/null_device.hpp"

namespace client::capture::capture_offscreen_test {
namespace {

// A 32 x 16 camera drawing into the capture target every frame.
void add_capture_camera(engine::App& app) {
    add_extract(app, [](ExtractContext& c) {
        renderer::ExtractedCamera camera;
        camera.target = c.target_of(c.world.resource<client::app::CaptureTarget>().image);
        camera.width = 32;
        camera.height = 16;
        c.render.cameras.push_back(camera);
    });
}

// The whole offscreen loop on the null device: the request, the readback,
// the write on the I/O pool, the exit, and the GPU wait of every frame but the first.
TEST(OffscreenLoop, CapturesOnTheNullDeviceAndWaitsForThePreviousFrame) {
    const auto dir = client::shell::testing::sandbox();
    const auto path = dir / "loop.png";
    renderer::NullDevice* device = nullptr;
    auto [app, unused] = offscreen_app(nullptr, 8, 8);
    RenderSettings settings;
    settings.open = [&device]() -> base::Result<RenderBackend> {
        RenderBackend b;
        auto d = std::make_unique<renderer::NullDevice>();
        device = d.get();
        b.device = std::move(d);
        return b;
    };
    app->insert_resource(settings);
    app->add_plugin(CapturePlugin{path, 32, 16, 3});
    std::uint32_t extracts = 0;
    add_extract(*app, [&extracts](ExtractContext& c) {
        ++extracts;
        renderer::ExtractedCamera camera;
        camera.target = c.target_of(c.world.resource<client::app::CaptureTarget>().image);
        EXPECT_TRUE(camera.target.valid());
        camera.width = 32;
        camera.height = 16;
        c.render.cameras.push_back(camera);
    });

    engine::log::Capture log;
    EXPECT_EQ(app->run(), engine::AppExit::success());
    const RenderStats& stats = app->world().resource<RenderStats>();
    EXPECT_EQ(stats.captures_written, 1u);
    EXPECT_EQ(stats.frames, extracts);
    EXPECT_GT(extracts, 3u);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->markers_waited(), extracts - 1);
    for (const auto& line : log.lines()) EXPECT_LT(line.level, engine::log::Level::Warn) << line.formatted;

    auto img = renderer::image::load_png(path);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 32u);
    EXPECT_EQ(img->height, 16u);
    app.reset();
}

// An exit in the frame after the request, as a failed check sends, while the GPU has not yet
// reached the copy: the exit still waits for the write, which only this thread can start.
TEST(OffscreenLoop, AnExitRightAfterTheRequestStillWritesTheCapture) {
    const auto dir = client::shell::testing::sandbox();
    const auto path = dir / "exit.png";
    auto [app, unused] = offscreen_app(nullptr, 8, 8);
    RenderSettings settings;
    settings.open = []() -> base::Result<RenderBackend> {
        auto device = std::make_unique<renderer::NullDevice>();
        device->set_readbacks_busy(true);
        RenderBackend b;
        b.device = std::move(device);
        return b;
    };
    app->insert_resource(settings);
    constexpr std::uint32_t REQUEST_FRAME = 3;
    app->add_plugin(CapturePlugin{path, 32, 16, REQUEST_FRAME});
    add_capture_camera(*app);
    app->add_systems(engine::Update, engine::system("test::exit_after_request", [frame = 0u](engine::World& w) mutable {
        if (++frame == REQUEST_FRAME + 1) w.send(engine::AppExit::error(3));
    }));

    EXPECT_EQ(app->run(), engine::AppExit::error(3));
    EXPECT_EQ(app->world().resource<RenderStats>().captures_written, 1u);
    auto img = renderer::image::load_png(path);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 32u);
    app.reset();
}

// The output folder goes after the run has made it: the write fails, and the run ends with
// status 1 once the failure is in rather than after the grace, leaving nothing behind.
TEST(OffscreenLoop, AWriteThatFailsEndsTheRunAtOnce) {
    const auto dir = client::shell::testing::sandbox() / "gone";
    const auto path = dir / "shot.png";
    auto [app, unused] = offscreen_app(nullptr, 8, 8);
    RenderSettings settings;
    settings.open = []() -> base::Result<RenderBackend> {
        RenderBackend b;
        b.device = std::make_unique<renderer::NullDevice>();
        return b;
    };
    app->insert_resource(settings);
    constexpr std::uint32_t REQUEST_FRAME = 3;
    app->add_plugin(CapturePlugin{path, 32, 16, REQUEST_FRAME});
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    std::filesystem::remove_all(dir);
    add_capture_camera(*app);

    engine::log::Capture log;
    EXPECT_EQ(app->run(), engine::AppExit::error(1));
    const RenderStats& stats = app->world().resource<RenderStats>();
    EXPECT_EQ(stats.captures_failed, 1u);
    EXPECT_EQ(stats.captures_written, 0u);
    // The write runs on the I/O pool, so the failure may take a few frames; never the grace.
    EXPECT_LT(stats.frames, REQUEST_FRAME + CAPTURE_GRACE_UPDATES / 2);
    const auto texts = log.texts();
    EXPECT_NE(std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("capture: cannot write "); }),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "capture: " + path.string() + " was not written"), texts.end());
    EXPECT_FALSE(std::filesystem::exists(dir));
    app.reset();
}

}  // namespace
}  // namespace client::capture::capture_offscreen_test
