// The night as the game draws it, with the light state, the eye and the exposure of the game:
// under a porch roof and beside a snowy tree the faces stay dark; the sun below the horizon
// lights nothing, while by day the same faces take the sun.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

namespace blocks = voxel_core::blocks;

void put(voxel_core::Chunk& c, int x, int y, int z, voxel_core::BlockId id) {
    voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, id);
}

// Grass at y = 8; a planked porch roof at y = 15 over x 6..19, z 6..25 on four posts; east of
// it a low tree whose leaves carry snow.
voxel_core::Chunk porch_and_tree() {
    voxel_core::Chunk c = render::testing::grass_ground_chunk(blocks::DIRT);
    for (int z = 6; z <= 25; ++z)
        for (int x = 6; x <= 19; ++x) put(c, x, 15, z, blocks::PLANKS);
    for (int y = 9; y < 15; ++y)
        for (const auto& [x, z] : {std::pair{6, 6}, std::pair{19, 6}, std::pair{6, 25}, std::pair{19, 25}}) put(c, x, y, z, blocks::LOG);
    for (int y = 9; y < 11; ++y) put(c, 26, y, 16, blocks::LOG);
    for (int z = 14; z <= 18; ++z)
        for (int x = 24; x <= 28; ++x) {
            put(c, x, 11, z, blocks::LEAVES);
            put(c, x, 12, z, blocks::LEAVES);
            put(c, x, 13, z, blocks::SNOW);
        }
    return c;
}

// Every layer of the 3 x 3 columns around the origin, so the sky light is worked out.
void load_columns(testing::SkyHarness& h) {
    auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = -2; y <= 5; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                const voxel_core::Chunk c = y < 0 ? voxel_core::Chunk(blocks::STONE)
                                            : y == 0 ? (x == 0 && z == 0 ? porch_and_tree() : render::testing::grass_ground_chunk(blocks::DIRT))
                                                     : voxel_core::Chunk();
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(c));
                h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
}

struct Shot {
    renderer::image::Rgba8Image image;
    float ev100 = 0.0f;
    double ceiling = 0.0, snow_side = 0.0, leaves_under = 0.0, ground = 0.0;
};

// Mean luma of the 7 x 7 pixels around p.
double patch(const renderer::image::Rgba8Image& img, glm::ivec2 p) { return testing::patch_luma(img, p, 3); }

// From under the porch, looking east out at the tree; the sun stands in the west (azimuth 270,
// towards -x) at the given elevation, so by day it lights the faces the camera sees.
std::optional<Shot> shoot(float elevation, const char* name) {
    testing::SkyView view;
    view.profile = visuals::preset_record(visuals::FixedPreset::Low);
    view.sun = {270.0f, elevation};
    view.width = 400;
    view.height = 240;
    view.eye = {8.0f, 10.6f, 20.0f};
    view.look_at = {26.0f, 14.0f, 16.0f};
    testing::SkyHarness h(view, [](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.add_plugin(light::LightPlugin{});
        app.add_plugin(light::SkyPlugin{});
        app.add_plugin(light::AoPlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    load_columns(h);
    testing::settle_meshes(h);
    for (int i = 0; i < 6; ++i) h.frame();
    auto image = h.read();
    if (!image) return std::nullopt;
    const auto dir = render::testing::scratch_dir();
    EXPECT_TRUE(renderer::image::save_png(dir / name, *image));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
    Shot s;
    s.image = std::move(*image);
    s.ev100 = h.world().get<visuals::CameraVisuals>(h.camera())->ev100;
    s.ceiling = patch(s.image, h.pixel_of({18.5f, 15.0f, 19.0f}));
    s.snow_side = patch(s.image, h.pixel_of({24.0f, 13.5f, 16.5f}));
    s.leaves_under = patch(s.image, h.pixel_of({25.5f, 11.0f, 16.5f}));
    s.ground = patch(s.image, h.pixel_of({22.5f, 9.0f, 18.5f}));
    std::cout << fmt::format("{}: EV100 {:.2f}, ceiling {:.1f}, snow side {:.1f}, leaves from below {:.1f}, ground {:.1f}\n",
                             name, s.ev100, s.ceiling, s.snow_side, s.leaves_under, s.ground);
    return s;
}

TEST(NightLightGpu, UnderARoofAndOnSnowyLeavesTheNightStaysDark) {
    const auto night = shoot(-30.0f, "night_porch.png");
    const auto day = shoot(30.0f, "day_porch.png");
    ASSERT_TRUE(night && day);
    // By day the faces turned to the sun take it.
    EXPECT_GT(day->snow_side, 120.0) << "the sunlit snow by day";
    // At night only the moon, the glow and the sky's light are left: nothing near white.
    EXPECT_LT(night->ceiling, 60.0) << "the porch's ceiling at night";
    EXPECT_LT(night->snow_side, 60.0) << "the snow's side at night";
    EXPECT_LT(night->leaves_under, 60.0) << "the leaves from below at night";
    EXPECT_LT(night->ground, 60.0) << "the ground beside the tree at night";
}

}  // namespace
}  // namespace client::sky
