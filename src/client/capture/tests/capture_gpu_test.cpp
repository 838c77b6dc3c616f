/*
 * Runs a whole offscreen app on the GPU and checks two pictures of it: the PNG the capture plugin
 * writes and a frame handed over in memory. Set-up and extract callbacks feed a test scene to the
 * renderer, and the extract callback counts updates in a shared counter. The sky's red follows
 * that counter, so a picture's colour shows which update drew it. After the run come the
 * statistics, the log and the collected render errors, then the pixels.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

#include "base/tests/scratch.hpp"
#include "client/app/exit.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/app/window_images.hpp"
#include "engine/log.hpp"
#include "renderer/gpu_tests/scene.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::capture {
namespace {

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 360;
constexpr std::uint32_t CAPTURE_AT = 5;

// Rows lie one after another with four bytes per pixel: in a 640 wide image {5, 5} starts at byte
// (5 * 640 + 5) * 4 = 12820. Nothing checks the bounds, so the position must lie inside the image.
std::array<int, 4> pixel(const renderer::image::Rgba8Image& img, glm::ivec2 at) {
    const std::uint8_t* p = img.pixels.data() + (std::size_t(at.y) * img.width + std::size_t(at.x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(OffscreenCapture, WritesThePngOfTheRequestedUpdateAndHandsAnotherToItsCallback) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "capture-gpu");
    const auto path = dir / "shots" / "scene.png";
    std::filesystem::create_directories(path.parent_path());
    // An old file at the target path must be gone once the plugin is added, so the PNG loaded at
    // the end can only come from this run.
    std::ofstream(path) << "stale";

    std::vector<renderer::RenderError> errors;
    // A size other than the capture's, so a picture taken from this first target would fail the
    // width and height checks.
    auto [app, first_target] = offscreen_app(nullptr, 320, 180);
    ASSERT_NE(app, nullptr);
    app->insert_resource(RenderSettings{TZN_SHADER_DIR, true});
    // Errors are gathered while the run continues, and every one is reported after it, instead of
    // the first hiding the rest.
    app->insert_resource(client::app::RenderErrorHook{[&](const renderer::RenderError& e, engine::World&) {
        errors.push_back(e);
        return renderer::ErrorPolicy::Continue;
    }});
    app->add_plugin(CapturePlugin{path, WIDTH, HEIGHT, CAPTURE_AT});
    ASSERT_FALSE(std::filesystem::exists(path));
    // The plugin's own image is what gets captured.
    const client::app::CaptureTarget target = app->world().resource<client::app::CaptureTarget>();
    EXPECT_NE(target, first_target);

    // Empty until the renderer exists. The set-up callback fills it and the extract callback
    // dereferences it, so set-up has to come first; both callbacks share ownership.
    auto scene = std::make_shared<std::optional<renderer::testing::TestScene>>();
    add_render_setup(*app, [scene](renderer::Renderer& r) { *scene = renderer::testing::TestScene::build(r); });
    auto update = std::make_shared<std::uint32_t>(0);
    // The sky's red tells which update drew the frame: 0.1 per update, linear.
    add_extract(*app, [scene, update](ExtractContext& c) {
        ++*update;
        const client::app::CaptureTarget& t = c.world.resource<client::app::CaptureTarget>();
        (*scene)->extract(c.render, c.target_of(t.image), WIDTH, HEIGHT);
        // Comes after the scene's extract, because back() needs a camera in the list. The red
        // stops at 0.9, since the run goes on past update 5 while the file is written.
        c.render.cameras.back().clear_color = std::array<float, 4>{0.1f * float(std::min(*update, 9u)), 0.4f, 0.8f, 1.0f};
    });

    // Update 3's frame asked for in memory, before its drawing.
    auto handed = std::make_shared<std::vector<renderer::image::Rgba8Image>>();
    // The counter grows in the render stage, after Update, so it still reads 2 while the systems
    // of update 3 run.
    app->add_systems(engine::Update, engine::system("capture_gpu_test::ask_for_a_frame", [update, handed](engine::World& w) {
        if (*update != 2) return;
        w.init_resource<client::app::ImageReadbackRequests>();
        w.resource_mut<client::app::ImageReadbackRequests>().pending.push_back(
            {w.resource<client::app::CaptureTarget>().image,
             [handed](engine::World&, renderer::image::Rgba8Image image) { handed->push_back(std::move(image)); }});
    }));

    // Collects from here on, so the level check below covers the run and not the set-up above.
    engine::log::Capture log;
    const engine::AppExit exit = app->run();
    EXPECT_EQ(exit, engine::AppExit::success());
    const RenderStats& stats = app->world().resource<RenderStats>();
    EXPECT_EQ(stats.captures_written, 1u);
    EXPECT_EQ(stats.captures_failed, 0u);
    // The readback and the write take a few updates, far inside the grace.
    EXPECT_GT(*update, CAPTURE_AT);
    EXPECT_LT(*update, CAPTURE_AT + 120);
    // One drawn frame per extract: a skipped or doubled frame would part the two counts.
    EXPECT_EQ(stats.frames, *update);
    for (const auto& line : log.lines())
        EXPECT_LT(line.level, engine::log::Level::Warn) << line.formatted;
    for (const auto& e : errors) ADD_FAILURE() << renderer::render_error_kind_name(e.kind) << ": " << e.message;

    auto img = renderer::image::load_png(path);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, WIDTH);
    ASSERT_EQ(img->height, HEIGHT);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    // Sky of update 5: linear (0.5, 0.4, 0.8), sRGB-encoded.
    const auto sky = pixel(*img, {5, 5});
    EXPECT_NEAR(sky[0], 188, 3);
    EXPECT_NEAR(sky[1], 170, 3);
    EXPECT_NEAR(sky[2], 231, 3);
    EXPECT_EQ(sky[3], 255);
    ASSERT_EQ(handed->size(), 1u);
    ASSERT_EQ(handed->front().width, WIDTH);
    ASSERT_EQ(handed->front().height, HEIGHT);
    EXPECT_NEAR(pixel(handed->front(), {5, 5})[0], 149, 3) << "the sky of update 3: linear red 0.3";
    // Each cube's top shows its own colour.
    using S = renderer::testing::TestScene;
    // Cube 0 must be mainly red: its top[0] has to exceed both top[1] and top[2] by more than 60.
    // Cubes 1 and 2 are held to the same margin in green and blue.
    for (int i = 0; i < 3; ++i) {
        const auto top = pixel(*img, S::project(S::CUBE_POSITIONS[i] + glm::vec3(0, 0.5f, 0), WIDTH, HEIGHT));
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == i) continue;
            EXPECT_GT(top[i], top[ch] + 60) << "cube " << i << " channel " << ch;
        }
    }

    // Tears the app down while the log capture, declared after it, still exists; at scope end the
    // capture would go first.
    app.reset();
}

}  // namespace
}  // namespace client::capture
