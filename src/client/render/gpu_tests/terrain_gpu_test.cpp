// An offscreen app mirroring generated terrain, drawn lit under a low sun with
// its shadows: every chunk meshed, an edit remeshed within a few frames, and
// the lake's water surface shown.
#include <gtest/gtest.h>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/stages.hpp"
#include "voxel_core/blocks.hpp"
#include "base/numeric.hpp"
#include "game/mirror/cow.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

constexpr std::uint64_t SEED = 42;

struct Terrain {
    std::vector<std::pair<voxel_core::ChunkPos, voxel_core::Chunk>> chunks;
};

// Layers -2..2 of the 3 x 3 chunk columns around the origin.
Terrain generate_terrain() {
    Terrain t;
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = -2; y <= 2; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                t.chunks.emplace_back(p, voxel_core::worldgen::generate_chunk(
                                             SEED, voxel_core::worldgen::WorldgenKind::TerrainV5, p));
            }
    return t;
}

// The highest solid block of a column, in world blocks.
std::int32_t surface_at(const ClientWorld& mirror, std::int32_t x, std::int32_t z) {
    for (std::int32_t y = 3 * 32 - 1; y >= -64; --y)
        if (voxel_core::block_is_solid(mirror.block_at({x, y, z}).value_or(0))) return y;
    return -64;
}

// A pond in the centre chunk column: every open cell of the middle 16 x 16 columns up to two
// blocks above the centre's ground holds full water. Returns the chunk that holds its surface.
voxel_core::ChunkPos pour_pond(ClientWorld& mirror) {
    const std::int32_t level = surface_at(mirror, 16, 16) + 2;
    const voxel_core::ChunkPos chunk{0, base::floor_div(level, std::int32_t{32}), 0};
    game::mirror::LevelArray levels{};
    const std::int32_t top = base::floor_mod(level, std::int32_t{32});
    for (std::int32_t x = 8; x < 24; ++x)
        for (std::int32_t z = 8; z < 24; ++z)
            for (std::int32_t y = 0; y <= top; ++y) {
                const std::uint16_t id = mirror.block_at({x, chunk.y * 32 + y, z}).value_or(0);
                if (!voxel_core::block_is_solid(id)) levels[std::size_t(y * 1024 + z * 32 + x)] = 15;
            }
    mirror.levels[chunk] = game::mirror::share_value<game::mirror::LevelArray>(levels);
    return chunk;
}

void mirror_terrain(engine::World& world, const Terrain& t) {
    ClientWorld& mirror = world.resource_mut<ClientWorld>();
    for (const auto& [p, chunk] : t.chunks) {
        mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(chunk));
        world.send(ChunkEvent{ChunkEventKind::Loaded, 0, p, 0});
    }
}

TEST(TerrainMeshesGpu, MeshesEveryChunkFollowsAnEditAndShowsTheLake) {
    const auto dir = testing::scratch_dir();
    const Terrain terrain = generate_terrain();
    auto app = testing::lit_chunk_app(640, 360);
    const auto capture_path = dir / "terrain.png";
    voxel_core::ChunkPos lake;
    app->add_systems(engine::Startup, engine::system("test::scene", [&](engine::World& world) {
        mirror_terrain(world, terrain);
        ClientWorld& mirror = world.resource_mut<ClientWorld>();
        lake = pour_pond(mirror);
        world.send(ChunkEvent{ChunkEventKind::WaterChanged, 0, lake, 0});
        const glm::vec3 centre(16.0f, float(surface_at(mirror, 16, 16)), 16.0f);
        const glm::vec3 eye = centre + glm::vec3(-38.0f, 34.0f, 44.0f);
        const renderer::CameraPose pose = renderer::look_at(eye, centre, {0.0f, 1.0f, 0.0f});
        testing::spawn_lit_capture_camera(world, pose);
        // About 30 degrees up, across the view from the right: the hills throw their shadows sideways into it.
        world.insert_resource(Sun{glm::normalize(glm::vec3(0.7f, 0.55f, 0.6f)), glm::vec3(1.0f), glm::vec3(0.3f)});
    }));
    ASSERT_TRUE(app->prepare());
    const auto meshing = [&]() -> ChunkMeshing& { return app->world().resource_mut<ChunkMeshing>(); };
    int frames = 0;
    for (; frames < 600; ++frames) {
        app->update();
        if (frames > 2 && meshing().pending_chunk_meshes() == 0 && meshing().jobs.empty()) break;
    }
    EXPECT_EQ(meshing().pending_chunk_meshes(), 0u);
    EXPECT_GE(meshing().mesh_entities.size(), 3u) << "the centre column, whose neighbours are all there";

    // An edit on the lake chunk's ground replaces its mesh within a few frames.
    ClientWorld& mirror = app->world().resource_mut<ClientWorld>();
    const voxel_core::ChunkPos edited{0, lake.y, 0};
    ASSERT_TRUE(meshing().mesh_entities.contains(edited));
    const engine::Entity e = meshing().mesh_entities.at(edited);
    const renderer::MeshId before = app->world().get<MeshDraw>(e)->mesh;
    const voxel_core::BlockPos cell{4, surface_at(mirror, 4, 4), 4};
    const std::uint16_t old = mirror.block_at(cell).value_or(0);
    ASSERT_TRUE(mirror.set_block(cell, old == voxel_core::blocks::AIR ? voxel_core::blocks::BRICKS : voxel_core::blocks::AIR,
                                 app->world()));
    int waited = 0;
    for (; waited < 30 && app->world().get<MeshDraw>(e)->mesh == before; ++waited) app->update();
    EXPECT_LT(waited, 30);
    EXPECT_EQ(meshing().mesh_entities.at(edited), e) << "the same entity, a new mesh";

    // The lake's water surface.
    const WaterMeshing& water = app->world().resource<WaterMeshing>();
    for (int i = 0; i < 300 && !water.entities.contains(lake); ++i) app->update();
    EXPECT_TRUE(water.entities.contains(lake));

    client::app::capture_request_target(app->world(), app->world().resource<client::app::CaptureTarget>(), capture_path);
    for (int i = 0; i < 60 && !std::filesystem::exists(capture_path); ++i) app->update();
    for (int i = 0; i < 5; ++i) app->update();
    ASSERT_TRUE(std::filesystem::exists(capture_path));
    const auto image = testing::read_png(capture_path);
    EXPECT_EQ(image.width, 640u);
    std::filesystem::copy_file(capture_path, std::filesystem::path(TZN_TEST_SCRATCH) / "terrain_latest.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace client::render
