#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/options.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/windowed.hpp"
#include "engine/log.hpp"
#include "test_paths.hpp"

namespace client::capture::capture_frame_test {
namespace {

class CaptureFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH);
    }
    std::filesystem::path dir_;
};

void touch(const std::filesystem::path& p) { std::ofstream(p) << "png"; }

// `frames` 120: the request goes out on update 120 only; the exit follows on
// the first update that finds the file, or with status 1 on update 721, or on
// the update that finds the write failed.
TEST_F(CaptureFrameTest, ExitsOnceTheFileExistsOrFailsAfterTheGrace) {
    struct Case {
        std::uint32_t file_from;  // 0: never written
        std::uint32_t exit_at;
        std::uint8_t code;
        std::uint32_t failed_at = 0;  // the renderer notes the write failed before this update; 0: never
    };
    // A failure noted before the request is an earlier capture's, forgotten when this one is asked for.
    const Case cases[] = {{125, 125, 0}, {121, 121, 0}, {721, 721, 0}, {0, 721, 1}, {0, 130, 1, 130}, {0, 721, 1, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "file from update " << c.file_from << ", failed at " << c.failed_at);
        const auto path = dir_ / "out" / "shot.png";
        std::filesystem::create_directories(path.parent_path());
        touch(path);  // left by an earlier run: must not count for this one
        engine::App app;
        app.add_plugin(CapturePlugin{path, 64, 32, 120});
        ASSERT_FALSE(std::filesystem::exists(path));
        const client::app::CaptureTarget target = app.world().resource<client::app::CaptureTarget>();
        EXPECT_EQ(target.kind, client::app::CaptureTarget::Kind::Image);
        EXPECT_EQ(target.scale, 1.0f);
        const client::app::RenderImage* image = app.world().resource<client::app::RenderImages>().get(target.image);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 64u);
        EXPECT_EQ(image->height, 32u);

        engine::log::Capture log;
        std::optional<std::uint32_t> exited;
        for (std::uint32_t update = 1; update <= 730 && !exited; ++update) {
            if (c.file_from != 0 && update == c.file_from) touch(path);
            if (c.failed_at != 0 && update == c.failed_at) client::app::note_capture_failed(app.world(), path);
            app.update();
            const auto* requests = app.world().get_resource<client::app::ScreenshotRequests>();
            const std::size_t asked = requests ? requests->pending.size() : 0;
            ASSERT_EQ(asked, update < 120 ? 0u : 1u) << "update " << update;
            if (auto exit = app.should_exit()) {
                exited = update;
                EXPECT_EQ(exit->code, c.code);
            }
        }
        EXPECT_EQ(exited, c.exit_at);
        const auto& requests = app.world().resource<client::app::ScreenshotRequests>().pending;
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, target);
        EXPECT_EQ(requests[0].path, path);

        std::vector<std::string> errors;
        for (const auto& line : log.lines())
            if (line.level == engine::log::Level::Error) errors.push_back(line.text);
        if (c.code == 0) {
            EXPECT_TRUE(errors.empty());
            // The success is asked for again on each later update until the app stops.
            app.update();
            EXPECT_EQ(app.should_exit(), engine::AppExit::success());
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{"capture: " + path.string() + " was not written"});
        }
    }
}

TEST(PacedRunner, StartsOneUpdatePerIntervalAndSleepsOutTheRest) {
    std::int64_t now = 1000;
    std::vector<std::int64_t> starts, sleeps;
    const std::int64_t costs[] = {30, 150, 100, 10};
    engine::App app;
    std::size_t n = 0;
    app.add_systems(engine::Update, engine::system("test::work", [&](engine::World& w) {
                        starts.push_back(now);
                        now += costs[n];
                        if (++n == std::size(costs)) w.send(engine::AppExit::error(3));
                    }));
    app.set_runner(paced_runner(100, PaceClock{[&] { return now; }, [&](std::int64_t deadline) {
                                                   sleeps.push_back(deadline);
                                                   now = deadline;
                                               }}));
    EXPECT_EQ(app.run(), engine::AppExit::error(3));
    // A late update starts the next one at once; an exact one does not sleep;
    // no sleep follows the update that asked to exit.
    EXPECT_EQ(starts, (std::vector<std::int64_t>{1000, 1100, 1250, 1350}));
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1100}));
}

TEST(OffscreenApp, WindowedVariantCapturesThePrimaryWindowAtTheFixedPace) {
    auto parse = [](std::vector<std::string_view> argv) {
        auto parsed = game::cli::parse_arguments(app::client_command_line(), argv);
        EXPECT_TRUE(parsed.has_value());
        return *parsed;
    };
    EXPECT_EQ(windowed_capture_settings(parse({"--scene", "lake"}), 640, 360), nullptr);

    auto windowed = windowed_capture_settings(parse({"--scene", "lake", "--windowed"}), 640, 360);
    ASSERT_NE(windowed, nullptr);
    const app::WindowDesc& window = windowed->world().resource<app::PrimaryWindow>().desc;
    EXPECT_EQ(window.title, "terravell-zint capture");
    EXPECT_EQ(window.width, 640u);
    EXPECT_EQ(window.height, 360u);
    EXPECT_EQ(window.scale_factor_override, 1.0f);
    EXPECT_FALSE(window.decorations);
    EXPECT_EQ(window.present, app::PresentMode::AutoNoVsync);
    EXPECT_FALSE(window.focused);  // automated

    auto [same, target] = offscreen_app(std::move(windowed), 640, 360);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(target, client::app::CaptureTarget::primary_window());
    EXPECT_EQ(same->world().resource<client::app::CaptureTarget>(), target);

    // The capture plugin keeps capturing the window and makes no image for it.
    const auto path = test_scratch::own_folder(TZN_TEST_SCRATCH, "capture-windowed") / "capture.png";
    same->add_plugin(CapturePlugin{path, 640, 360, 3});
    EXPECT_EQ(same->world().resource<client::app::CaptureTarget>(), client::app::CaptureTarget::primary_window());
    const client::app::RenderImages* images = same->world().get_resource<client::app::RenderImages>();
    EXPECT_TRUE(images == nullptr || images->images.empty());
}

}  // namespace
}  // namespace client::capture::capture_frame_test
