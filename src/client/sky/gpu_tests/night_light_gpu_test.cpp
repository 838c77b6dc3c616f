// The night as the game draws it, with the light state, the eye and the exposure of the game:
// under a porch roof and beside a snowy tree the faces stay dark; the sun below the horizon
// lights nothing, while by day the same faces take the sun. In the rain the open ground turns
// wet and the floor under the porch's roof, where no rain falls, stays dry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/material_handles.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/visuals/sky_view.hpp"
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

// A stone hall on the grass, x 4..27, y 9..20, z 4..27, open only through a doorway in its
// north wall (z = 4, x 15..17, y 9..11).
voxel_core::Chunk hall() {
    voxel_core::Chunk c = render::testing::grass_ground_chunk(blocks::DIRT);
    for (int y = 9; y <= 20; ++y)
        for (int z = 4; z <= 27; ++z)
            for (int x = 4; x <= 27; ++x) {
                const bool shell = x == 4 || x == 27 || y == 20 || z == 4 || z == 27;
                const bool door = z == 4 && x >= 15 && x <= 17 && y <= 11;
                if (shell && !door) put(c, x, y, z, blocks::STONE);
            }
    return c;
}

// Every layer of the 3 x 3 columns around the origin, so the sky light is worked out; the
// middle column's ground chunk is `middle`.
void load_columns(testing::SkyHarness& h, const voxel_core::Chunk& middle = porch_and_tree()) {
    auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = -2; y <= 5; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                const voxel_core::Chunk c = y < 0 ? voxel_core::Chunk(blocks::STONE)
                                            : y == 0 ? (x == 0 && z == 0 ? middle : render::testing::grass_ground_chunk(blocks::DIRT))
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

// A 400 x 240 view at the lowest preset, the sun in the west (azimuth 270) at the elevation.
testing::SkyView lit_view(float elevation, glm::vec3 eye, glm::vec3 look_at) {
    testing::SkyView view;
    view.profile = visuals::preset_record(visuals::FixedPreset::Low);
    view.sun = {270.0f, elevation};
    view.width = 400;
    view.height = 240;
    view.eye = eye;
    view.look_at = look_at;
    return view;
}

// The chunk drawing and the light state, the eye and its exposure of the game.
void add_light(engine::App& app) {
    app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
    app.add_plugin(render::ChunkRenderPlugin{});
    app.add_plugin(light::LightPlugin{});
    app.add_plugin(light::SkyPlugin{});
    app.add_plugin(light::AoPlugin{});
}

// From under the porch, looking east out at the tree; the sun stands in the west (azimuth 270,
// towards -x) at the given elevation, so by day it lights the faces the camera sees.
std::optional<Shot> shoot(float elevation, const char* name) {
    testing::SkyHarness h(lit_view(elevation, {8.0f, 10.6f, 20.0f}, {26.0f, 14.0f, 16.0f}), add_light);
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

// By day, in a hall whose only opening is behind her, a player looking into it sees the dim
// floor the doorway's light reaches (the eye adapts to the dim light her view rays reach, and
// the far wall, which no light reaches, stays black); turned to the doorway, she sees the
// daylight outside it and the hall's walls darker around it.
TEST(NightLightGpu, ByDayAHallsDimLightIsSeenLookingIntoItAndTheDaylightLookingOut) {
    const testing::SkyView view = lit_view(45.0f, {16.5f, 10.6f, 12.5f}, {16.5f, 10.0f, 27.0f});
    testing::SkyHarness h(view, add_light);
    ASSERT_TRUE(h.ready());
    load_columns(h, hall());
    testing::settle_meshes(h);
    const auto shot = [&](const char* name) {
        for (int i = 0; i < 6; ++i) h.frame();
        auto image = h.read();
        EXPECT_TRUE(image);
        if (!image) return renderer::image::Rgba8Image{};
        EXPECT_TRUE(renderer::image::save_png(std::filesystem::path(TZN_TEST_SCRATCH) / name, *image));
        return std::move(*image);
    };
    const auto inward = shot("day_hall_inward.png");
    const float inward_ev = h.world().get<visuals::CameraVisuals>(h.camera())->ev100;
    const double floor = patch(inward, h.pixel_of({16.5f, 9.0f, 15.5f}));
    const double far_wall = patch(inward, h.pixel_of({16.5f, 14.0f, 27.0f}));
    h.look(view.eye, {16.5f, 10.3f, 4.0f});
    const auto out = shot("day_hall_doorway.png");
    const float out_ev = h.world().get<visuals::CameraVisuals>(h.camera())->ev100;
    const double daylight = patch(out, h.pixel_of({16.5f, 10.0f, 4.0f}));
    const double beside = patch(out, h.pixel_of({10.0f, 14.0f, 4.0f}));
    // The same inward view without the view rays (nothing reads the sky levels they need): the
    // eye keeps the doorway's exposure and the floor falls toward black.
    h.world().remove_resource<visuals::SkyLevelAt>();
    h.look(view.eye, view.look_at);
    const auto blind = shot("day_hall_inward_unlooked.png");
    const float blind_ev = h.world().get<visuals::CameraVisuals>(h.camera())->ev100;
    const double blind_floor = patch(blind, h.pixel_of({16.5f, 9.0f, 15.5f}));
    std::cout << fmt::format("hall by day: inward EV100 {:.2f}, floor {:.1f}, far wall {:.1f}; doorway EV100 {:.2f}, "
                             "daylight {:.1f}, wall beside {:.1f}; inward without the rays EV100 {:.2f}, floor {:.1f}\n",
                             inward_ev, floor, far_wall, out_ev, daylight, beside, blind_ev, blind_floor);
    EXPECT_LT(inward_ev, out_ev - 2.0f);
    EXPECT_FLOAT_EQ(blind_ev, out_ev);
    EXPECT_LT(blind_floor, floor / 2.0) << "the floor without the eye's adaptation";
    EXPECT_GT(floor, 25.0) << "the dim floor the doorway's light reaches";
    EXPECT_LT(floor, 120.0) << "the dim floor not blown out";
    EXPECT_LT(far_wall, 5.0) << "the far wall no light reaches";
    EXPECT_GT(daylight, 150.0) << "the daylight through the doorway";
    EXPECT_LT(beside, daylight / 2.0) << "the hall's walls beside the doorway, seen against the daylight";
}

// By day under the porch, looking east out at the tree, once dry and once soaked (the wetness
// the weather gives under steady rain with standing water): the open ground beyond the roof
// darkens, while the floor just inside the roof's edge, where the sky light is one step short of
// the open and the rain's occlusion draws no drops, stays as it was.
TEST(NightLightGpu, RainWetsTheOpenGroundAndNotTheFloorUnderTheRoof) {
    testing::SkyHarness h(lit_view(30.0f, {15.0f, 14.0f, 18.5f}, {21.5f, 9.0f, 18.5f}), add_light);
    ASSERT_TRUE(h.ready());
    load_columns(h);
    testing::settle_meshes(h);
    const auto dir = render::testing::scratch_dir();
    const auto shot = [&](const glm::vec4& weather, const char* name) {
        auto& assets = *h.world().resource<render::MeshAssets>().assets;
        renderer::Material* m = assets.edit_material(h.world().resource<render::ChunkMaterial>().handle);
        std::memcpy(m->uniforms.data() + render::chunk_block::WEATHER, &weather[0], 16);
        for (int i = 0; i < 6; ++i) h.frame();
        auto image = h.read();
        EXPECT_TRUE(image);
        if (!image) return renderer::image::Rgba8Image{};
        EXPECT_TRUE(renderer::image::save_png(dir / name, *image));
        return std::move(*image);
    };
    const auto dry = shot(glm::vec4(0.0f), "porch_dry.png");
    const auto wet = shot(glm::vec4(1.0f, 3.25f, 0.203125f, 1.0f), "porch_wet.png");
    // The last floor cell under the roof (x 19) and open ground two cells beyond its edge.
    const glm::vec3 covered{19.5f, 9.0f, 18.5f}, open{22.5f, 9.0f, 18.5f};
    const double covered_dry = patch(dry, h.pixel_of(covered)), covered_wet = patch(wet, h.pixel_of(covered));
    const double open_dry = patch(dry, h.pixel_of(open)), open_wet = patch(wet, h.pixel_of(open));
    std::cout << fmt::format("porch in the rain: covered floor {:.1f} dry, {:.1f} wet; open ground {:.1f} dry, {:.1f} wet\n",
                             covered_dry, covered_wet, open_dry, open_wet);
    ASSERT_GT(covered_dry, 10.0) << "the covered floor is seen";
    EXPECT_LT(open_wet, open_dry * 0.85) << "the open ground is wet";
    EXPECT_GT(covered_wet, covered_dry * 0.95) << "the floor under the roof is wet";
}

}  // namespace
}  // namespace client::sky
