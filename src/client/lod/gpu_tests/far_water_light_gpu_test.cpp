// Far water beyond the held chunks, lit under the sky: the light pages wrap every 32 chunks, and a
// far sea whose cells name the pages of loaded ground 1024 blocks nearer is lit as the open sea is.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/light/gpu_tests/lit_world.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/render/material_handles.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/lod/mesher.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

// A level-1 sea tile: its bed's tops at y = 27, its water's surface at y = 63.
voxel_core::lod::LodTile sea_tile() {
    voxel_core::lod::LodTile tile;
    for (std::size_t i = 0; i < voxel_core::lod::LOD_LAYER_BYTES; ++i) {
        tile.planes[i] = 90;
        tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] = voxel_core::lod::LOD_NO_SURFACE;
    }
    return tile;
}

// The far meshes of the tile, ground and water, placed as the far terrain places them.
void spawn_far_tile(engine::World& world, const lod::Key& key) {
    renderer::RenderAssets& assets = *world.resource<MeshAssets>().assets;
    const renderer::MaterialId materials[2] = {world.resource<ChunkMaterial>().handle,
                                               world.resource<WaterMaterial>().handle};
    const glm::vec3 origin(float(key.tx) * 64.0f, 0.0f, float(key.tz) * 64.0f);
    lod::LodMeshResult result = lod::mesh_lod_task(sea_tile(), key);
    for (std::size_t slot = 0; slot < result.meshes.size(); ++slot) {
        if (!result.meshes[slot]) continue;
        world.spawn(MeshDraw{assets.add_mesh(std::move(*result.meshes[slot])), materials[slot % 2]}, Transform{origin},
                    NoShadow{});
    }
}

TEST(FarWaterLightGpu, FarSeaOverThePagesOfLoadedGroundIsLitAsTheOpenSeaIs) {
    testing::LitView view;
    // Over the held ground, looking out along x midway between the two tiles, so that each lies as
    // far off and as low.
    view.eye = {0.0f, 180.0f, 192.0f};
    view.look_at = {1056.0f, 63.0f, 192.0f};
    view.sun_elevation_deg = 50.0f;
    testing::LitWorldHarness h(view, [](engine::App& app) {
        app.add_plugin(client::light::LightPlugin{});
        app.add_plugin(client::light::SkyPlugin{});
        app.add_plugin(client::light::AoPlugin{});
    });
    ASSERT_TRUE(h.ready());
    // Stone up to y = 95 under open air round the origin: its cells at the sea's surface see no sky.
    for (int x = -1; x <= 2; ++x)
        for (int z = -1; z <= 8; ++z) {
            for (int y = -2; y <= 2; ++y) h.mirror({x, y, z}, voxel_core::Chunk(voxel_core::blocks::STONE));
            for (int y = 3; y <= 5; ++y) h.mirror({x, y, z}, voxel_core::Chunk());
        }
    // The materials are made in the first frames.
    for (int i = 0; i < 60 && !(h.world().has_resource<ChunkMaterial>() && h.world().has_resource<WaterMaterial>()); ++i)
        h.frame();
    ASSERT_TRUE(h.world().has_resource<ChunkMaterial>() && h.world().has_resource<WaterMaterial>());
    // Both tiles lie over chunk columns 32 and 33 along x, whose pages are the stone's of columns 0
    // and 1 where z matches: the first over z columns 0 and 1, which the stone holds too, the
    // second over z columns 10 and 11, which no loaded chunk holds.
    spawn_far_tile(h.world(), lod::Key{16, 0, 1});
    spawn_far_tile(h.world(), lod::Key{16, 5, 1});
    ASSERT_LT(h.settle(6, 600), 600);
    // The sky's pages are written a few dozen a frame after the meshing is done.
    for (int i = 0; i < 30; ++i) h.frame();
    const auto image = h.read();
    ASSERT_TRUE(image.has_value());
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "far_water_light.png", *image));
    std::filesystem::copy_file(dir / "far_water_light.png", std::filesystem::path(TZN_TEST_SCRATCH) / "far_water_light_latest.png",
                               std::filesystem::copy_options::overwrite_existing);

    const double over_stone = testing::area_luma(*image, h.pixel_of({1056.0f, 63.0f, 32.0f}), 2);
    const double open_sea = testing::area_luma(*image, h.pixel_of({1056.0f, 63.0f, 352.0f}), 2);
    EXPECT_GT(open_sea, 20.0) << "the open far sea under the sky";
    EXPECT_NEAR(over_stone, open_sea, 0.1 * open_sea) << "over stone " << over_stone << ", open " << open_sea;
}

}  // namespace
}  // namespace client::render
