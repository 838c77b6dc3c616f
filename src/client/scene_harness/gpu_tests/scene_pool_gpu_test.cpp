// The scene harness builds its point-light pool from the preset it runs at: the high row's four
// lights, which sway with the fire under them, and none in the raster row the harness starts from.
#include <gtest/gtest.h>

#include "client/light/pool.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "client/visuals/profile.hpp"

namespace client::scene_harness {
namespace {

TEST(ScenePoolGpu, TheHarnessPoolHasThePresetsLights) {
    const auto found = scene_row_by_name("fire-night");
    ASSERT_TRUE(found.has_value());
    struct Row {
        visuals::FixedPreset preset;
        std::size_t lights;
    } rows[] = {{visuals::FixedPreset::High, 4}, {visuals::FixedPreset::RasterHigh, 0}};
    for (const Row& r : rows) {
        const auto dir = render::testing::scratch_dir();
        auto app = build_scene_app(*found->row, 1, visuals::preset_record(r.preset), SceneCapture{64, 36, dir / "fire-night.png"});
        ASSERT_TRUE(app.has_value()) << app.error();
        ASSERT_TRUE((*app)->prepare().has_value());
        const auto* pool = (*app)->world().get_resource<light::PoolState>();
        EXPECT_EQ(pool != nullptr ? pool->slots.size() : 0u, r.lights) << "preset " << int(r.preset);
        EXPECT_EQ((*app)->world().query<const light::PoolLight>().count(), r.lights);
    }
}

}  // namespace
}  // namespace client::scene_harness
