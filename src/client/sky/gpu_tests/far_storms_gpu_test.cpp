// Far storms on the GPU: a mature storm cell 6 km ahead stands as a tower over the horizon with
// its rain shaft under it, drawn at a quarter of the view's size and laid over the sky; the sky
// beside it stays as it was, and with the storm towers switched off nothing is drawn. Seen from
// high above, the weather texture's cover lies on the cloud base beyond the near clouds, where
// its mask says, and nowhere else. With the clouds drawn as well, the far storms' composite is
// laid before the clouds' under the cloud base and after them high above it. At night a flash
// lights its own tower without washing out the dark beside it.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/tests/waits.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/visuals/plugin.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

namespace far = weather::far;

struct Shot {
    bool storm = true;
    bool towers_on = true;
};

// The light the clouds would give with a sun 30 degrees up behind the camera's right shoulder.
far::FarLight sun_light() {
    const glm::vec3 dir = glm::normalize(glm::vec3(0.5f, 0.58f, 0.65f));
    return {{dir, 0.0f}, {90000.0f, 85000.0f, 80000.0f, 0.0f}, {9000.0f, 10500.0f, 14000.0f, 1.0f}, 0.0f};
}

// Mature, 800 m across, its top at 1800 m, 6 km ahead.
::weather::PackedStorm storm_ahead() {
    ::weather::PackedStorm storm;
    storm.id = 7;
    storm.x = 0;
    storm.z = -6000;
    storm.radius = 50;
    storm.top = 200;
    storm.strength = 255;
    storm.phase = 1;
    return storm;
}

// Saves a picture in the test's scratch folder, and a copy in the folder the run's pictures are
// kept in.
void keep_picture(const renderer::image::Rgba8Image& image, const std::string& name) {
    const auto dir = render::testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, image));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Draws frames with `frame` until both far pipelines are past building, six at the least.
template <class Frame>
void frame_until_far_built(testing::SkyHarness& h, const Frame& frame) {
    const auto& pipelines = h.renderer().pipelines();
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        frame();
        if (i > 4 && pipelines.status(std::string(far::FAR_PIPELINE)) != renderer::PipelineStatus::NotReady &&
            pipelines.status(std::string(far::FAR_COMPOSITE_PIPELINE)) != renderer::PipelineStatus::NotReady)
            break;
    }
}

// A harness drawing the far weather under `light` with `towers`, both far pipelines built and
// three frames drawn with them; none when the harness could not start.
std::unique_ptr<testing::SkyHarness> far_weather_harness(const testing::SkyView& view, const far::FarLight& light,
                                                         const far::FarTowers& towers) {
    auto h = std::make_unique<testing::SkyHarness>(view, [&](engine::App& app) {
        app.insert_resource(light);
        app.insert_resource(towers);
        far::setup_far_weather_render(app);
    });
    EXPECT_TRUE(h->ready());
    if (!h->ready()) return nullptr;
    frame_until_far_built(*h, [&] { h->frame(); });
    const auto& pipelines = h->renderer().pipelines();
    EXPECT_EQ(pipelines.status(std::string(far::FAR_PIPELINE)), renderer::PipelineStatus::Ready);
    EXPECT_EQ(pipelines.status(std::string(far::FAR_COMPOSITE_PIPELINE)), renderer::PipelineStatus::Ready);
    for (int i = 0; i < 3; ++i) h->frame();
    return h;
}

std::optional<renderer::image::Rgba8Image> picture(Shot shot) {
    testing::SkyView view;
    view.eye = {0.0f, 100.0f, 0.0f};
    view.look_at = {0.0f, 100.0f, -10.0f};
    view.profile.taa = false;
    testing::SkyHarness h(view, [&](engine::App& app) {
        if (!shot.towers_on) {
            visuals::FeatureSwitches s;
            s.set(visuals::Feature::StormTowers, false);
            app.insert_resource(s);
        }
        app.insert_resource(far::FarLight{sun_light()});
        app.add_plugin(weather::WeatherPlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    if (shot.storm) h.world().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm_ahead()}, 0, 0});
    const auto& pipelines = h.renderer().pipelines();
    const auto built = [&] {
        return pipelines.status(std::string(far::FAR_PIPELINE)) != renderer::PipelineStatus::NotReady &&
               pipelines.status(std::string(far::FAR_COMPOSITE_PIPELINE)) != renderer::PipelineStatus::NotReady;
    };
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // With the towers off there is nothing to wait for: a few frames show what is drawn.
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        h.frame();
        if (i > 4 && (built() || !shot.towers_on)) break;
    }
    if (shot.towers_on) {
        EXPECT_EQ(pipelines.status(std::string(far::FAR_PIPELINE)), renderer::PipelineStatus::Ready);
        EXPECT_EQ(pipelines.status(std::string(far::FAR_COMPOSITE_PIPELINE)), renderer::PipelineStatus::Ready);
        const auto& towers = h.world().resource<far::FarTowers>();
        EXPECT_EQ(towers.tower_count, shot.storm ? 1u : 0u);
        EXPECT_EQ(towers.shaft_count, shot.storm ? 1u : 0u);
    }
    for (int i = 0; i < 3; ++i) h.frame();
    return h.read();
}

TEST(FarStormsGpu, ATowerStandsOverTheHorizonAhead) {
    const auto storm = picture({});
    const auto clear = picture({.storm = false});
    const auto off = picture({.towers_on = false});
    ASSERT_TRUE(storm && clear && off);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"far_storm.png", &*storm}, std::pair{"far_clear.png", &*clear}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const int w = int(storm->width), hgt = int(storm->height);
    const auto changed = [&](const renderer::image::Rgba8Image& a, int x, int y) {
        return std::abs(testing::luma(a, x, y) - testing::luma(*clear, x, y)) > 3.0;
    };
    // Where the tower's column and the shaft under it stand, and how far the change reaches.
    int inside = 0, beside = 0, total = 0, lowest = -1, highest = hgt;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            if (!changed(*storm, x, y)) continue;
            ++total;
            (std::abs(x - w / 2) < w / 8 ? inside : beside) += 1;
            lowest = std::max(lowest, y);
            highest = std::min(highest, y);
        }
    EXPECT_GT(inside, w * hgt / 100) << "the tower draws over the middle of the view";
    EXPECT_LT(beside, total / 10 + 1) << "and little beside it";
    // The horizon is the middle row: the column rises from just above it to about 16 degrees up,
    // the shaft hangs down to it.
    EXPECT_LE(highest, hgt / 2 - 10) << "it rises well over the horizon";
    EXPECT_GE(lowest, hgt / 2 - 2) << "its shaft reaches down to the horizon";
    int off_changed = 0;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) off_changed += changed(*off, x, y) ? 1 : 0;
    EXPECT_EQ(off_changed, 0) << "with the storm towers off the storm draws nothing far away";
}

// From 2 km up, pitched down: the cover band of a mask whose eastern half is overcast.
std::optional<renderer::image::Rgba8Image> band_picture(bool present, glm::ivec2& near_px, glm::ivec2& far_px) {
    testing::SkyView view;
    view.eye = {0.0f, 2000.0f, 0.0f};
    view.look_at = {0.0f, 2000.0f - 10.0f * std::tan(glm::radians(9.5f)), -10.0f};
    view.profile.taa = false;
    far::FarTowers towers;
    towers.field_present = present;
    towers.field_origin = {-16000.0f, -16000.0f};
    for (std::uint32_t row = 0; row < 64; ++row)
        for (std::uint32_t word = 8; word < 16; ++word) towers.field_mask[row * 16 + word] = 0xFFFFFFFFu;
    const auto harness = far_weather_harness(view, far::FarLight{sun_light()}, towers);
    if (!harness) return std::nullopt;
    testing::SkyHarness& h = *harness;
    // Where a ray straight ahead meets the cloud base 7.5 km out (the band fades in from 8 km)
    // and where it leaves the texture, 16 km out.
    near_px = h.pixel_of({0.0f, 200.0f, -7500.0f});
    far_px = h.pixel_of({0.0f, 200.0f, -16000.0f});
    return h.read();
}

TEST(FarStormsGpu, TheCoverLiesOnTheCloudBaseBeyondTheNearClouds) {
    glm::ivec2 near_px{0}, far_px{0};
    const auto band = band_picture(true, near_px, far_px);
    const auto bare = band_picture(false, near_px, far_px);
    ASSERT_TRUE(band && bare);
    keep_picture(*band, "far_band.png");
    const int w = int(band->width), hgt = int(band->height);
    ASSERT_LT(far_px.y, near_px.y) << "the far edge lies above the near one";
    // Just east of straight ahead the band lies between the two rows, give or take the four
    // pixels of a far texel the upsample spreads; off to the side it reaches further, to the
    // texture's corners.
    int east = 0, west = 0, outside = 0;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            if (std::abs(testing::luma(*band, x, y) - testing::luma(*bare, x, y)) <= 3.0) continue;
            if (x < w / 2 - 2) ++west;
            if (x > w / 2 + 2) ++east;
            if (x > w / 2 + 2 && x < w / 2 + 12 && (y < far_px.y - 5 || y > near_px.y + 5)) ++outside;
        }
    EXPECT_GT(east, (near_px.y - far_px.y) * w / 8) << "the overcast half of the mask";
    EXPECT_EQ(west, 0) << "the clear half";
    EXPECT_EQ(outside, 0) << "ahead, nothing nearer than 8 km or off the texture";
}

// The GPU spans of the frames' two composites, in the order they ran, once both have run (the
// spans are read back a few frames late).
std::vector<std::string> composites_drawn(testing::SkyHarness& h, std::string_view far_node, std::string_view cloud_node) {
    std::vector<std::string> drawn;
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < until;) {
        h.frame();
        drawn.clear();
        for (const auto& [node, ns] : h.renderer().gpu_timings())
            if (node == far_node || node == cloud_node) drawn.push_back(node);
        if (drawn.size() == 2) break;
    }
    return drawn;
}

TEST(FarStormsGpu, TheFarCompositeLiesUnderTheCloudsBelowTheirBaseAndOverThemHighAbove) {
    // As the game adds them: the weather before the clouds.
    testing::SkyView view;
    view.eye = {0.0f, 150.0f, 0.0f};
    view.look_at = {0.0f, 152.0f, -10.0f};
    view.profile.taa = false;
    testing::SkyHarness h(view, [](engine::App& app) {
        app.insert_resource(far::FarLight{sun_light()});
        app.add_plugin(weather::WeatherPlugin{});
        wind::Wind wind;
        wind.seed = 5;
        wind.held = true;
        app.insert_resource(wind);
        app.insert_resource(clouds::FixedCloudCover{0.55f});
        app.add_plugin(clouds::CloudsPlugin{clouds::CloudValues{2, 4, 512}});
    });
    ASSERT_TRUE(h.ready());
    h.world().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm_ahead()}, 0, 0});
    const std::string far_under(far::FAR_COMPOSITE_NODE), far_above(far::FAR_COMPOSITE_ABOVE_NODE);
    EXPECT_EQ(composites_drawn(h, far_under, "cloud_composite"), (std::vector<std::string>{far_under, "cloud_composite"}))
        << "at 150 m the far storms first, then the clouds over them";
    // From 225 m the far storms are laid over the clouds; 199 m is still under the base.
    for (const float y : {230.0f, 199.0f}) {
        h.look({0.0f, y, 0.0f}, {0.0f, y + 2.0f, -10.0f});
        const bool under = y < 200.0f;
        const std::string far_node = under ? far_under : far_above, cloud_node = under ? "cloud_composite" : "cloud_composite_above";
        const auto expected = under ? std::vector<std::string>{far_node, cloud_node} : std::vector<std::string>{cloud_node, far_node};
        EXPECT_EQ(composites_drawn(h, far_node, cloud_node), expected) << "at " << y << " m";
    }
}


// At night, the view dark-adapted: a mature tower 6 km ahead, flashing (glow 1) or not, lit by
// the moon as the clouds would be.
std::optional<renderer::image::Rgba8Image> night_flash_picture(float glow, glm::ivec2& tower_px) {
    testing::SkyView view;
    view.eye = {0.0f, 100.0f, 0.0f};
    view.look_at = {0.0f, 100.0f, -10.0f};
    view.sun = {150.0f, -30.0f};
    view.profile.taa = false;
    far::FarTowers towers;
    far::FarTower& t = towers.towers[0];
    t.z = t.anvil_z = -6000.0;
    t.base_radius = 640.0f;
    t.top = 1800.0f;
    t.anvil_radius = 800.0f;
    t.anvil_depth = 315.0f;
    t.fade = 1.0f;
    t.glow = glow;
    t.id = 7;
    towers.tower_count = 1;
    const glm::vec3 moon = glm::normalize(glm::vec3(-0.5f, 0.58f, -0.65f));
    const far::FarLight light{{moon, 0.0f}, {0.25f, 0.27f, 0.32f, 0.0f}, {0.02f, 0.025f, 0.04f, 1.0f}, 0.0f};
    const auto harness = far_weather_harness(view, light, towers);
    if (!harness) return std::nullopt;
    testing::SkyHarness& h = *harness;
    tower_px = h.pixel_of({0.0f, 1000.0f, -5360.0f});
    return h.read();
}

// A flash lights its own tower, which the night-adapted eye sees bright, but it is one tower
// kilometres away: the bloom of its glow must not wash the night out beside it.
TEST(FarStormsGpu, AFlashAtNightLightsItsTowerNotTheWholeView) {
    glm::ivec2 tower{0};
    const auto dark = night_flash_picture(0.0f, tower);
    const auto lit = night_flash_picture(1.0f, tower);
    ASSERT_TRUE(dark && lit);
    keep_picture(*lit, "far_flash_night.png");
    const int w = int(lit->width), hgt = int(lit->height);
    EXPECT_GT(testing::patch_luma(*lit, tower, 2), testing::patch_luma(*dark, tower, 2) + 40.0) << "the flash shows in its tower";
    // The outer columns of the view, a third of its width away from the tower's edge or more.
    double beside = 0.0;
    int n = 0;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            if (std::abs(x - w / 2) < 3 * w / 8) continue;
            beside += testing::luma(*lit, x, y) - testing::luma(*dark, x, y);
            ++n;
        }
    EXPECT_LT(beside / n, 6.0) << "the night beside the tower brightens by this much on the mean";
}


// The menus' and the loading screen's camera draws no lit view of the world. With storms far
// off in the sky (a server where it storms while the player waits on the loading screen), what
// follows the far storms' pass, the interface among it, still goes to that camera's own target
// and not into the storms' texture, where the window would show none of it.
TEST(FarStormsGpu, TheMenusCameraKeepsItsOwnTargetUnderAStormySky) {
    testing::SkyView view;
    view.profile.taa = false;
    far::FarTowers towers;
    towers.field_present = true;
    for (std::uint32_t& word : towers.field_mask) word = 0xFFFFFFFFu;
    testing::SkyHarness h(view, [&](engine::App& app) {
        app.insert_resource(far::FarLight{sun_light()});
        app.insert_resource(towers);
        far::setup_far_weather_render(app);
    });
    ASSERT_TRUE(h.ready());
    GLint before = -1;
    std::vector<std::pair<GLint, GLint>> targets;  // the draw target before and after the far pass
    const auto bound = [] {
        GLint fb = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
        return fb;
    };
    ASSERT_TRUE(h.renderer().graph().add("probe_before_far", [&](renderer::FrameContext&) { before = bound(); },
                                         renderer::NodeOrder{renderer::Stage::Main, {"opaque"}, {"weather_far"}}));
    ASSERT_TRUE(h.renderer().graph().add("probe_after_far", [&](renderer::FrameContext&) { targets.emplace_back(before, bound()); },
                                         renderer::NodeOrder{renderer::Stage::Main, {"transparent"}, {}}));
    const std::array<float, 4> clear{0.45f, 0.62f, 0.85f, 1.0f};
    frame_until_far_built(h, [&] { h.camera_only_frame(clear); });
    const auto& pipelines = h.renderer().pipelines();
    ASSERT_EQ(pipelines.status(std::string(far::FAR_PIPELINE)), renderer::PipelineStatus::Ready);
    targets.clear();
    for (int i = 0; i < 3; ++i) h.camera_only_frame(clear);
    ASSERT_EQ(targets.size(), 3u);
    for (const auto& [was, is] : targets) EXPECT_EQ(is, was) << "the far pass left another target bound";
}

}  // namespace
}  // namespace client::sky
