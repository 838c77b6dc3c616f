// Water drawn lit from above over a bed of 2 x 2 pits, each a block deep and mostly in the
// shade of its sunward side under a low sun: the bed's pattern shows through shallow water and
// fades into the water where it lies deep.
#include <gtest/gtest.h>

#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/stages.hpp"
#include "game/mirror/cow.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

// The water's top cells lie at y = 24, its surface at 25. The bed's tops lie at 21 (three
// blocks of water) where world x < 16 and at 11 (thirteen) from there on; every other 2 x 2
// square of it is a pit one block deeper.
constexpr std::uint32_t WATER_TOP = 24, SHALLOW_BED = 21, DEEP_BED = 11;

bool pit_square(std::int32_t x, std::int32_t z) { return ((x >> 1) + (z >> 1)) % 2 != 0; }

std::uint32_t bed_top(std::int32_t x, std::int32_t z) {
    return (x < 16 ? SHALLOW_BED : DEEP_BED) - (pit_square(x, z) ? 1u : 0u);
}

voxel_core::Chunk bed_chunk(std::int32_t cx, std::int32_t cz) {
    voxel_core::Chunk c;
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint32_t top = bed_top(cx * 32 + std::int32_t(x), cz * 32 + std::int32_t(z));
            for (std::uint32_t y = 0; y <= top; ++y)
                voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, voxel_core::blocks::STONE);
        }
    return c;
}

voxel_core::Chunk rock_chunk() {
    voxel_core::Chunk c;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) voxel_core::chunk_set_block(c, i, voxel_core::blocks::STONE);
    return c;
}

// The mean colour at the centres of the squares of x0 <= x < x1, 4 <= z < 26, tops and pit
// floors apart, each at its own height.
struct BedLook {
    glm::vec3 sand{0.0f}, dark{0.0f};  // tops, pit floors
};
BedLook bed_look(const renderer::image::Rgba8Image& img, const renderer::CameraPose& pose, std::int32_t x0,
                 std::int32_t x1) {
    BedLook look;
    int sand = 0, dark = 0;
    for (std::int32_t z = 4; z < 26; z += 2)
        for (std::int32_t x = x0; x < x1; x += 2) {
            const glm::vec3 centre(float(x) + 1.0f, float(bed_top(x, z) + 1), float(z) + 1.0f);
            const glm::ivec2 p = testing::pixel_of(pose, float(img.width) / float(img.height), centre, img.width, img.height);
            const glm::vec3 c = glm::vec3(testing::rgb_at(img, p));
            if (!pit_square(x, z)) {
                look.sand += c;
                ++sand;
            } else {
                look.dark += c;
                ++dark;
            }
        }
    look.sand /= float(std::max(sand, 1));
    look.dark /= float(std::max(dark, 1));
    return look;
}

float contrast(const BedLook& l) {
    const glm::vec3 d = glm::abs(l.sand - l.dark);
    return d.x + d.y + d.z;
}

TEST(WaterDepthGpu, ABedFadesIntoTheWaterWhereItLiesDeep) {
    const auto dir = testing::scratch_dir();
    auto app = testing::lit_chunk_app(480, 480);
    const auto capture_path = dir / "water_depth.png";
    const voxel_core::ChunkPos pool{0, 0, 0};
    const glm::vec3 eye(16.0f, 70.0f, 20.0f);
    const renderer::CameraPose pose = renderer::look_at(eye, glm::vec3(16.0f, 20.0f, 16.0f), {0.0f, 1.0f, 0.0f});
    app->add_systems(engine::Startup, engine::system("test::scene", [&](engine::World& world) {
        ClientWorld& mirror = world.resource_mut<ClientWorld>();
        // The bed's chunks, rock under them and open air over them, two chunks round the water's, so that the
        // sky lights the bed and every chunk next to the water's has its own neighbours.
        for (int x = -2; x <= 2; ++x)
            for (int z = -2; z <= 2; ++z)
                for (int y = -1; y <= 1; ++y) {
                    const voxel_core::ChunkPos p{x, y, z};
                    mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(y == 0    ? bed_chunk(x, z)
                                                                                     : y < 0 ? rock_chunk()
                                                                                             : voxel_core::Chunk{}));
                    world.send(ChunkEvent{ChunkEventKind::Loaded, 0, p, 0});
                }
        game::mirror::LevelArray levels{};
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x)
                for (std::uint32_t y = bed_top(std::int32_t(x), std::int32_t(z)) + 1; y <= WATER_TOP; ++y)
                    levels[std::size_t(y * 1024 + z * 32 + x)] = 15;
        mirror.levels[pool] = game::mirror::share_value<game::mirror::LevelArray>(levels);
        world.send(ChunkEvent{ChunkEventKind::WaterChanged, 0, pool, 0});
        testing::spawn_lit_capture_camera(world, pose);
        // Low over +x: each pit's floor lies in the shadow of its +x side, and the step from the
        // shallow bed down to the deep one faces the sun.
        world.insert_resource(Sun{glm::normalize(glm::vec3(0.8f, 0.45f, 0.0f)), glm::vec3(1.0f), glm::vec3(0.3f)});
    }));
    ASSERT_TRUE(app->prepare());
    const WaterMeshing& water = app->world().resource<WaterMeshing>();
    const auto meshing = [&]() -> ChunkMeshing& { return app->world().resource_mut<ChunkMeshing>(); };
    for (int frames = 0; frames < 600; ++frames) {
        app->update();
        if (frames > 2 && meshing().pending_chunk_meshes() == 0 && meshing().jobs.empty() &&
            meshing().mesh_entities.size() >= 9 && water.entities.contains(pool))
            break;
    }
    ASSERT_GE(meshing().mesh_entities.size(), 9u) << "the bed's chunks round the water's";
    ASSERT_TRUE(water.entities.contains(pool));
    client::app::capture_request_target(app->world(), app->world().resource<client::app::CaptureTarget>(), capture_path);
    for (int i = 0; i < 60 && !std::filesystem::exists(capture_path); ++i) app->update();
    for (int i = 0; i < 5; ++i) app->update();
    ASSERT_TRUE(std::filesystem::exists(capture_path));
    const auto image = testing::read_png(capture_path);
    std::filesystem::copy_file(capture_path, std::filesystem::path(TZN_TEST_SCRATCH) / "water_depth_latest.png",
                               std::filesystem::copy_options::overwrite_existing);

    const float shallow = contrast(bed_look(image, pose, 4, 12));
    const float deep = contrast(bed_look(image, pose, 20, 28));
    // Through three blocks of water the pits stand out; through thirteen it keeps
    // under half of that, where a fixed share of what lies behind would keep it all.
    EXPECT_GT(shallow, 8.0f) << "shallow " << shallow << ", deep " << deep;
    EXPECT_LT(deep, 0.5f * shallow) << "shallow " << shallow << ", deep " << deep;
}

}  // namespace
}  // namespace client::render
