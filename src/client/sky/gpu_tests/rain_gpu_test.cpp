// Rain on the GPU: a storm over the camera at the low tier draws streaks through the open sky
// of the right half of the view and none on the left, where the occlusion map says a roof
// stands above everything the rain reaches; a dry frame of the same view shows none anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/weather.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

namespace occlusion = weather::occlusion;

// Sky heights: a roof at 60 over the block columns west of x 16, open ground at 9 east of it.
occlusion::SharedTops roofed_table(std::int32_t cx) {
    auto t = std::make_shared<voxel_core::light::ColumnTopTable>();
    for (std::int32_t i = 0; i < 1024; ++i) (*t)[static_cast<std::size_t>(i)] = cx * 32 + i % 32 < 16 ? 60 : 9;
    return t;
}

std::optional<renderer::image::Rgba8Image> picture(bool raining) {
    testing::SkyView view;
    view.eye = {16.0f, 12.0f, 40.0f};
    view.look_at = {16.0f, 12.0f, 0.0f};
    view.profile.taa = false;
    testing::SkyHarness h(view, [&](engine::App& app) {
        app.insert_resource(weather::rain::rain_quality_row(0));
        app.add_plugin(weather::WeatherPlugin{});
        app.insert_resource(occlusion::SkyTops{[](const engine::World&, std::int32_t cx, std::int32_t) { return roofed_table(cx); }});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    if (raining) {
        ::weather::PackedStorm storm;
        storm.x = 16;
        storm.z = 40;
        storm.radius = 50;
        storm.strength = 255;
        storm.phase = 1;
        h.world().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm}, 0, 0});
    }
    // Until the occlusion map is in and the rain pipeline built.
    for (int i = 0; i < 60; ++i) {
        h.frame();
        const auto& rb = h.world().resource<occlusion::Rebuild>();
        if (i > 4 && rb.builds > 0 && !rb.task.valid() &&
            h.renderer().pipelines().status(std::string(weather::rain::RAIN_PIPELINE)) != renderer::PipelineStatus::NotReady)
            break;
    }
    EXPECT_EQ(h.renderer().pipelines().status(std::string(weather::rain::RAIN_PIPELINE)), renderer::PipelineStatus::Ready);
    EXPECT_EQ(h.world().resource<weather::rain::RainDraw>().drops, raining ? 4000u : 0u);
    for (int i = 0; i < 3; ++i) h.frame();
    return h.read();
}

TEST(RainGpu, StreaksInTheOpenAndNoneUnderTheRoof) {
    const auto wet = picture(true);
    const auto dry = picture(false);
    ASSERT_TRUE(wet && dry);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"rain.png", &*wet}, std::pair{"rain_dry.png", &*dry}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Pixels that the rain changed visibly, in each half. The roof's edge runs along the view:
    // a far streak just east of it lands a few pixels from the middle, and its soft edge can
    // reach over, so a band of a sixteenth of the width round the middle is kept out.
    const int w = int(wet->width), hgt = int(wet->height);
    int left = 0, right = 0;
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            if (std::abs(x - w / 2) < w / 32) continue;
            const bool changed = std::abs(testing::luma(*wet, x, y) - testing::luma(*dry, x, y)) > 3.0;
            (x < w / 2 ? left : right) += changed ? 1 : 0;
        }
    EXPECT_GT(right, w * hgt / 200) << "streaks in the open half";
    EXPECT_EQ(left, 0) << "none under the roof";
}

}  // namespace
}  // namespace client::sky
