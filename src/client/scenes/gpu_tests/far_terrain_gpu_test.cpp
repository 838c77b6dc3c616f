// Far terrain on llvmpipe: a few real chunks round the camera and the local tile source's
// terrain-v5 tiles to a horizon of 4096 m, captured looking out to the horizon and from above.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/lod/gpu_tests/far_scene.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "engine/stages.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

constexpr std::uint64_t SEED = lod::testing::FAR_SEED;
constexpr auto KIND = lod::testing::FAR_KIND;
constexpr std::uint32_t W = lod::testing::FAR_W;
constexpr std::uint32_t H = lod::testing::FAR_H;

struct Shot {
    const char* name;
    glm::vec3 eye_offset;  // from the ground under the origin
    glm::vec3 look_offset;
};

// The cameras' clear colour as the sRGB capture target stores it.
std::array<int, 3> clear_pixel() {
    const std::array<float, 4> c = *SceneCamera{}.clear_color;
    const auto encode = [](float v) {
        const float e = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        return int(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
    };
    return {encode(c[0]), encode(c[1]), encode(c[2])};
}

bool sky_pixel(const renderer::image::Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
    static const std::array<int, 3> sky = clear_pixel();
    const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
    return std::abs(int(p[0]) - sky[0]) < 6 && std::abs(int(p[1]) - sky[1]) < 6 && std::abs(int(p[2]) - sky[2]) < 6;
}

TEST(FarTerrainGpu, TilesReachTheHorizonBeyondTheChunks) {
    const auto dir = testing::scratch_dir();
    const float ground = float(voxel_core::worldgen::column_height(SEED, KIND, 16, 16));
    const Shot shots[] = {
        {"far_terrain_horizon", {0.0f, 40.0f, 0.0f}, {1000.0f, 20.0f, 300.0f}},
        {"far_terrain_above", {0.0f, 900.0f, 0.0f}, {1500.0f, 0.0f, 900.0f}},
    };
    // One scene, meshed once, seen from both shots: the tiles wanted depend on the column the
    // viewer stands over, not on its height, and settling them is most of the test's work.
    auto app = lod::testing::far_scene_app(4096);
    const glm::vec3 origin(16.0f, ground, 16.0f);
    app->add_systems(engine::Startup, engine::system("test::scene", [&](engine::World& world) {
        lod::testing::mirror_generated_columns(world, SEED, KIND);
        world.spawn(Transform{origin + shots[0].eye_offset}, ChunkViewer{});
        world.insert_resource(Sun{glm::normalize(glm::vec3(-0.5f, 0.8f, 0.3f)), glm::vec3(1.0f), glm::vec3(0.35f)});
    }));
    ASSERT_TRUE(app->prepare());
    const auto settled = [&] { return lod::testing::far_scene_settled(app->world()); };
    int frames = 0;
    for (; frames < 20000 && !settled(); ++frames) {
        app->update();
        if (frames % 100 == 0) {
            const auto& m = app->world().resource<lod::LodMeshing>();
            std::fprintf(stderr, "frame %d: %zu tiles stored, %zu shown\n", frames,
                         app->world().resource<game::mirror::LodStore>().tiles.size(), m.shown.size());
        }
    }
    ASSERT_TRUE(settled()) << frames;
    const auto& m = app->world().resource<lod::LodMeshing>();
    const std::size_t wanted = voxel_core::lod::lod_wanted_keys(int(origin.x), int(origin.z), 4096, 3).size();
    EXPECT_EQ(m.shown.size(), wanted);
    std::uint8_t top = 0;
    for (const auto& [k, s] : m.shown) top = std::max(top, k.level);
    EXPECT_EQ(top, 4);

    // The drawing camera comes once everything is meshed: llvmpipe draws slowly.
    std::optional<engine::Entity> camera;
    for (const Shot& shot : shots) {
        if (camera) app->world().despawn(*camera);
        camera = lod::testing::spawn_far_camera(app->world(), origin + shot.eye_offset, origin + shot.look_offset);
        const auto path = dir / (std::string(shot.name) + ".png");
        client::app::capture_request_target(app->world(), app->world().resource<client::app::CaptureTarget>(), path);
        for (int i = 0; i < 60 && !std::filesystem::exists(path); ++i) app->update();
        for (int i = 0; i < 5; ++i) app->update();
        ASSERT_TRUE(std::filesystem::exists(path));
        const auto img = testing::read_png(path);
        ASSERT_EQ(img.width, W);
        // The sky above the horizon is the clear colour, so a hole below it would show.
        if (&shot == &shots[0]) {
            std::size_t sky = 0;
            for (std::uint32_t x = 0; x < W; ++x) sky += sky_pixel(img, x, 0);
            EXPECT_GT(sky, std::size_t(W) * 9 / 10) << "the top row is not the clear colour";
        }
        // The lower half is land everywhere: no sky shows through a hole below the horizon.
        std::size_t holes = 0;
        for (std::uint32_t y = H / 2 + 20; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) holes += sky_pixel(img, x, y);
        EXPECT_LT(holes, std::size_t(W) * 4) << shot.name;
        std::filesystem::copy_file(path, std::filesystem::path(TZN_TEST_SCRATCH) / (std::string(shot.name) + "_latest.png"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace client::render
