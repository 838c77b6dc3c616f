// The sky's light probe on llvmpipe: remade in the first frames, then held while the camera,
// atmosphere and sun stay; a turned sun remakes it for two frames; the held picture keeps
// the environment's light (the maps are kept, not dropped).
#include <gtest/gtest.h>

#include "client/light/gpu_tests/lit_world.hpp"
#include "client/light/light_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/visuals/scene.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

TEST(ProbeRefreshGpu, TheProbeIsHeldWhileTheSkyStaysAndRemadeWhenTheSunTurns) {
    testing::LitView view;
    view.eye = {16.0f, 22.0f, -24.0f};
    view.look_at = {16.0f, 9.0f, 16.0f};
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(client::light::LightPlugin{}); });
    ASSERT_TRUE(h.ready());
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            h.mirror({x, -1, z}, voxel_core::Chunk(voxel_core::blocks::STONE));
            h.mirror({x, 0, z}, testing::grass_ground_chunk(voxel_core::blocks::DIRT));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    engine::World& w = h.world();
    w.spawn(visuals::ChunkViewer{}, visuals::Transform{view.eye});
    visuals::Transform planet;
    planet.translation = {0.0f, -6360000.0f, 0.0f};
    w.spawn(visuals::AtmosphereC{renderer::lit::Atmosphere::earth()}, planet);
    visuals::DirectionalLightC sun;
    sun.light.direction = glm::normalize(glm::vec3(-0.6f, -0.77f, 0.0f));
    const engine::Entity sun_entity = w.spawn(sun);

    const auto builds = [&] { return h.lit_renderer().counters().environment_builds; };
    const int frames = h.settle(6, 400);
    EXPECT_LT(frames, 400);
    const std::uint64_t settled = builds();
    for (int i = 0; i < 10; ++i) h.frame();
    EXPECT_EQ(builds(), settled) << "held while nothing changes";
    const auto held = h.read();
    ASSERT_TRUE(held.has_value());

    // The sun turns by about 1 degree: remade in that frame and the next, then held.
    w.get_mut<visuals::DirectionalLightC>(sun_entity)->light.direction = glm::normalize(glm::vec3(-0.62f, -0.77f, 0.0f));
    for (int i = 0; i < 6; ++i) h.frame();
    EXPECT_EQ(builds(), settled + 2);
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "probe_held.png", *held));
    std::filesystem::copy_file(dir / "probe_held.png", std::filesystem::path(TZN_TEST_SCRATCH) / "probe_held_latest.png",
                               std::filesystem::copy_options::overwrite_existing);
    // Held maps still light: the grass in the sky's light is not black.
    EXPECT_GT(testing::area_luma(*held, h.pixel_of({16.5f, 9.0f, 16.0f})), 20.0);
}

}  // namespace
}  // namespace client::render
