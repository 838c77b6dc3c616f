// The night sky on the GPU: stars and the moon's disk over the atmosphere at
// night, none of either at noon.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/sky/night_plugin.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

glm::vec3 moon_towards(engine::World& w) {
    glm::vec3 d(0.0f);
    w.query<const visuals::DirectionalLightC>().with<visuals::Moon>().each(
        [&](const visuals::DirectionalLightC& l) { d = -l.light.direction; });
    return d;
}

TEST(NightSkyGpu, StarsAndTheMoonDiskAtNightNoneAtNoon) {
    testing::SkyView view;
    view.sun = {150.0f, -30.0f};
    testing::SkyHarness h(view, [](engine::App& app) { app.add_plugin(StarsPlugin{std::uint16_t{4096}}); });
    ASSERT_TRUE(h.ready());
    // Look at the moon, which stands opposite the sun, 30 degrees up.
    h.frame();
    const glm::vec3 moon = moon_towards(h.world());
    ASSERT_GT(moon.y, 0.3f);
    const glm::vec3 eye(0.0f, 64.0f, 0.0f);
    h.look(eye, eye + moon * 10.0f);
    for (int i = 0; i < 8; ++i) h.frame();
    const auto night = h.read();
    ASSERT_TRUE(night.has_value());
    const auto dir = render::testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "night_sky.png", *night));
    std::filesystem::copy_file(dir / "night_sky.png", std::filesystem::path(TZN_TEST_SCRATCH) / "night_sky_latest.png",
                               std::filesystem::copy_options::overwrite_existing);
    const glm::ivec2 centre = h.pixel_of(eye + moon * 10.0f);
    EXPECT_GT(testing::luma(*night, centre.x, centre.y), 200.0) << "the moon's disk in the middle";
    const int night_points = testing::bright_points(*night, 12.0, int(night->height));
    EXPECT_GT(night_points, 15) << "stars over the night sky";

    // Noon: the sky is bright and neither stars nor the moon's disk show.
    h.set_sun({180.0f, 45.0f});
    for (int i = 0; i < 8; ++i) h.frame();
    const auto noon = h.read();
    ASSERT_TRUE(noon.has_value());
    ASSERT_TRUE(renderer::image::save_png(dir / "noon_sky.png", *noon));
    EXPECT_EQ(testing::bright_points(*noon, 12.0, int(noon->height)), 0);
    bool field_hidden = false;
    h.world().query<const StarField, const visuals::Visibility>().each(
        [&](const StarField&, const visuals::Visibility& v) { field_hidden = !v.visible; });
    EXPECT_TRUE(field_hidden);
}

}  // namespace
}  // namespace client::sky
