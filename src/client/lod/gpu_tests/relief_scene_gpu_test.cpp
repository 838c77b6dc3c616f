// The relief map over generated terrain on llvmpipe: terrain-v5 chunks and far tiles under a
// low sun, drawn once with the relief map and once without, seen from above.
#include <gtest/gtest.h>

#include <cstdio>

#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/lod/relief_render.hpp"
#include "client/lod/gpu_tests/far_scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using lod::testing::FAR_H;
using lod::testing::FAR_W;
// At 7 degrees a rise of 10 blocks shades about 81 blocks of level ground behind it, so modest
// hills already show.
constexpr float SUN_AZIMUTH = 250.0f, SUN_ELEVATION = 7.0f;

// Builds a fresh app for each picture, so the two runs share no state and differ only in the
// relief side. The scene is settled first, then the camera is spawned and the capture requested.
renderer::image::Rgba8Image shoot(std::uint32_t relief_side, const std::filesystem::path& path) {
    const float ground = float(voxel_core::worldgen::column_height(lod::testing::FAR_SEED, lod::testing::FAR_KIND, 16, 16));
    auto app = lod::testing::far_scene_app(2048);
    app->add_plugin(lod::ReliefPlugin{relief_side});
    const glm::vec3 origin(16.0f, ground, 16.0f);
    const glm::vec3 eye = origin + glm::vec3(-300.0f, 700.0f, -200.0f);
    const glm::vec3 look = origin + glm::vec3(500.0f, 0.0f, 400.0f);
    const glm::vec3 towards = lod::relief_sun_dir(SUN_AZIMUTH, SUN_ELEVATION);
    // The captures are references to locals, which is sound because the startup system runs while
    // this function is still active.
    app->add_systems(engine::Startup, engine::system("test::scene", [&](engine::World& world) {
        lod::testing::mirror_generated_columns(world, lod::testing::FAR_SEED, lod::testing::FAR_KIND);
        world.spawn(Transform{origin + glm::vec3(0.0f, 40.0f, 0.0f)}, ChunkViewer{});
        world.insert_resource(Sun{towards, glm::vec3(1.0f), glm::vec3(0.35f)});
        world.insert_resource(visuals::SunAngles{SUN_AZIMUTH, SUN_ELEVATION});
    }));
    EXPECT_TRUE(app->prepare());
    // Finished meshing alone is not enough: the relief must also have taken in the queued far
    // tiles and the changed columns, or the picture would show a half-baked map.
    const auto settled = [&] {
        const auto& relief = app->world().resource<lod::ReliefHeights>();
        return lod::testing::far_scene_settled(app->world()) && relief.lod_queue.empty() && relief.dirty_columns.empty();
    };
    int frames = 0;
    for (; frames < 20000 && !settled(); ++frames) app->update();
    EXPECT_TRUE(settled()) << frames;
    // The sky pass takes 32 of the 256 tiles a frame after the last bake marked them.
    for (int i = 0; i < 20; ++i) app->update();
    lod::testing::spawn_far_camera(app->world(), eye, look);
    client::app::capture_request_target(app->world(), app->world().resource<client::app::CaptureTarget>(), path);
    // The picture reaches the disk some frames after the request, so frames are run until the file
    // appears, 60 at most.
    for (int i = 0; i < 60 && !std::filesystem::exists(path); ++i) app->update();
    EXPECT_TRUE(std::filesystem::exists(path));
    return testing::read_png(path);
}

// Integer brightness with weights 2, 5 and 1 over 8, so white stays 255 and green counts most.
int luma(const renderer::image::Rgba8Image& img, std::size_t i) {
    const std::uint8_t* p = img.pixels.data() + i * 4;
    return (2 * p[0] + 5 * p[1] + p[2]) / 8;
}

TEST(ReliefSceneGpu, ALowSunShadesTheFarSideOfHillsAndTheMapOffLeavesThemLit) {
    const auto dir = testing::scratch_dir();
    const auto with = shoot(512, dir / "relief_on.png");
    const auto without = shoot(0, dir / "relief_off.png");
    ASSERT_EQ(with.width, FAR_W);
    ASSERT_EQ(without.width, FAR_W);
    std::size_t darker = 0, brighter = 0;
    const std::size_t n = std::size_t(FAR_W) * FAR_H;
    for (std::size_t i = 0; i < n; ++i) {
        const int a = luma(with, i), b = luma(without, i);
        // In whole numbers: against b = 100, a = 79 counts (395 < 400) and a = 80 does not. A
        // black pixel in b never counts.
        darker += a * 5 < b * 4 ? 1 : 0;  // at least a fifth darker
        brighter += a > b + 8 ? 1 : 0;
    }
    std::printf("relief scene: %zu of %zu pixels at least a fifth darker with the map, %zu brighter\n", darker, n, brighter);
    // Of 230400 pixels more than 4608 must darken, and fewer than 1152 may brighten by more than 8
    // levels, since the map should only take light away.
    EXPECT_GT(darker, n / 50);
    EXPECT_LT(brighter, n / 200);
    for (const char* name : {"relief_on.png", "relief_off.png"})
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace client::render
