// The terrain as the game window draws it: the chunk material under the lit
// renderer takes the sun with its cascaded shadows, the sky's light, the
// camera's exposure and the corner occlusion of the solid blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "client/render/chunk_material.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/gpu_tests/lit_world.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

namespace blocks = voxel_core::blocks;

// Ground with its grass top at y = 8; in the centre chunk a brick wall along z at x = 16, ten high.
voxel_core::Chunk ground_chunk(bool wall) {
    voxel_core::Chunk c = testing::grass_ground_chunk(blocks::DIRT);
    if (wall)
        for (std::uint32_t y = 9; y < 19; ++y)
            for (std::uint32_t z = 4; z < 28; ++z)
                voxel_core::chunk_set_block(c, {16, std::uint8_t(y), std::uint8_t(z)}, blocks::BRICKS);
    return c;
}

// Stone under, the ground over 3 x 3 chunks with the wall in the centre one, and open air above.
void mirror_wall_world(testing::LitWorldHarness& h) {
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, ground_chunk(x == 0 && z == 0));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
}

TEST(LitTerrainGpu, TheSunLightsAndShadowsTheTerrainUnderTheSkyWithTheCameraExposure) {
    testing::LitView view;
    view.eye = {16.0f, 22.0f, -24.0f};
    view.look_at = {16.0f, 9.0f, 16.0f};
    view.sun_elevation_deg = 50.0f;  // light travels towards -x: the wall's shadow falls on x 8..15
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(client::light::AoPlugin{}); });
    ASSERT_TRUE(h.ready());
    mirror_wall_world(h);
    const int frames = h.settle(6, 400);
    EXPECT_LT(frames, 400);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto image = h.read();
    ASSERT_TRUE(image.has_value());
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "lit_terrain.png", *image));
    std::filesystem::copy_file(dir / "lit_terrain.png", std::filesystem::path(TZN_TEST_SCRATCH) / "lit_terrain_latest.png",
                               std::filesystem::copy_options::overwrite_existing);

    const double sunny = testing::area_luma(*image, h.pixel_of({24.5f, 9.0f, 16.0f}));
    const double shaded = testing::area_luma(*image, h.pixel_of({12.5f, 9.0f, 16.0f}));
    EXPECT_GT(sunny, 60.0) << "the exposed midday sun on grass";
    EXPECT_LT(sunny, 250.0) << "exposure keeps the sunlit grass below white";
    EXPECT_GT(sunny, shaded * 1.4) << "the wall's cascaded shadow";
    EXPECT_GT(shaded, 6.0) << "the sky's light reaches the shadow";
    // In the shadow the sky's light is darkened in the corner the wall makes with the ground.
    const double corner = testing::area_luma(*image, h.pixel_of({15.6f, 9.0f, 16.0f}), 1);
    EXPECT_LT(corner, shaded * 0.95) << "corner occlusion from the occupancy";
    const glm::ivec3 sky = testing::rgb_at(*image, {int(image->width / 2), 4});
    EXPECT_GT(sky.z, sky.x) << "a blue sky above the terrain";
}

// The ground's luma in the wall's shadow 0.08 and 1.0 blocks from the wall's foot, with the
// contact look switched as given.
struct FootLumas {
    double near = 0.0, away = 0.0;
};
std::optional<FootLumas> shaded_foot(bool contact) {
    // The material takes the switch when it is made; every other test sees it on.
    struct Switched {
        explicit Switched(bool on) { render::set_light_switches(true, on); }
        ~Switched() { render::set_light_switches(true, true); }
    } switched(contact);
    testing::LitView view;
    view.eye = {12.5f, 11.0f, 13.0f};
    view.look_at = {15.8f, 9.0f, 16.0f};
    view.sun_elevation_deg = 50.0f;
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(client::light::AoPlugin{}); });
    if (!h.ready()) return std::nullopt;
    mirror_wall_world(h);
    if (h.settle(6, 400) >= 400) return std::nullopt;
    for (int i = 0; i < 4; ++i) h.frame();
    const auto image = h.read();
    if (!image) return std::nullopt;
    return FootLumas{testing::area_luma(*image, h.pixel_of({15.92f, 9.0f, 16.5f}), 1),
                     testing::area_luma(*image, h.pixel_of({15.0f, 9.0f, 16.5f}), 1)};
}

TEST(LitTerrainGpu, TheContactFlagDarkensTheSkyLightWhereTheGroundMeetsAWall) {
    const auto on = shaded_foot(true), off = shaded_foot(false);
    ASSERT_TRUE(on && off);
    EXPECT_GT(off->near, 4.0) << "the sky's light reaches the foot";
    EXPECT_LT(on->near / on->away, 0.8 * (off->near / off->away)) << "the contact look at the foot";
    EXPECT_NEAR(on->away, off->away, 0.03 * off->away) << "a block away from the wall nothing changes";
}

// The shaded west face of the brick wall, seen square on: its foot block stands on the ground,
// which hides from it only what lies below its horizon, where the light from all round is the
// ground's already, so the foot takes that light as a block higher up does.
TEST(LitTerrainGpu, AWallOnOpenGroundKeepsTheLightFromAllRoundAtItsFoot) {
    testing::LitView view;
    view.eye = {6.0f, 13.0f, 16.0f};
    view.look_at = {16.0f, 10.5f, 16.0f};
    view.sun_elevation_deg = 50.0f;  // the sun stands towards +x: the west face is in the shade
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(client::light::AoPlugin{}); });
    ASSERT_TRUE(h.ready());
    mirror_wall_world(h);
    ASSERT_LT(h.settle(6, 400), 400);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto image = h.read();
    ASSERT_TRUE(image.has_value());
    // Each height over a row of blocks, so the bricks' own pattern averages out.
    const auto face_luma = [&](float y) {
        double sum = 0.0;
        for (int z = 10; z < 23; ++z) sum += testing::area_luma(*image, h.pixel_of({15.98f, y, float(z) + 0.5f}), 2);
        return sum / 13.0;
    };
    const double foot = face_luma(9.5f), higher = face_luma(11.5f);
    EXPECT_GT(higher, 6.0) << "the sky's light reaches the shaded face";
    EXPECT_GT(foot, 0.93 * higher) << "the ground under the wall darkens none of its foot block but the contact";
}

// A grass platform one block high on the grass ground, x 8..23 and z 8..23, in full sun seen
// from above: the lumas of its top 0.05 blocks in from its east edge, where it drops to the
// sunlit ground, and in the middle of its top.
TEST(LitTerrainGpu, ALedgeTopDarkensAlongItsDropAndNowhereElse) {
    testing::LitView view;
    view.eye = {16.0f, 30.0f, 12.0f};
    view.look_at = {18.0f, 10.0f, 16.0f};
    view.sun_elevation_deg = 50.0f;  // the sun stands towards +x: the east side stays lit
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(client::light::AoPlugin{}); });
    ASSERT_TRUE(h.ready());
    voxel_core::Chunk centre = testing::grass_ground_chunk(blocks::DIRT);
    for (std::uint32_t z = 8; z < 24; ++z)
        for (std::uint32_t x = 8; x < 24; ++x) voxel_core::chunk_set_block(centre, {std::uint8_t(x), 9, std::uint8_t(z)}, blocks::GRASS);
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, x == 0 && z == 0 ? centre : testing::grass_ground_chunk(blocks::DIRT));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    ASSERT_LT(h.settle(6, 400), 400);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto image = h.read();
    ASSERT_TRUE(image.has_value());
    const double rim = testing::area_luma(*image, h.pixel_of({23.95f, 10.0f, 16.0f}), 0);
    const double middle = testing::area_luma(*image, h.pixel_of({20.0f, 10.0f, 16.0f}), 2);
    const double ground = testing::area_luma(*image, h.pixel_of({27.0f, 9.0f, 16.0f}), 2);
    EXPECT_LT(rim, 0.9 * middle) << "the ledge look along the drop";
    EXPECT_NEAR(middle, ground, 0.05 * ground) << "away from the drop the top takes the ground's light";
}

}  // namespace
}  // namespace client::render
