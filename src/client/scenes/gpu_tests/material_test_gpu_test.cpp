// The material test on llvmpipe, from the bake and from the JPEG sources:
// 45 blocks at their places, nothing at fire and torch, each block's shadow on
// the ground beside it, and the two pictures alike.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client/app/exit.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/scenes/material_test.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using namespace testing;

// At 640 x 360 a block's top and the shadow beside it still span several pixels each, and
// llvmpipe draws under half the fragments 960 x 540 takes on each of the 120 frames.
constexpr std::uint32_t WIDTH = 640, HEIGHT = 360;

struct Logged {
    std::mutex mutex;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
};

// The codes the runs asked to exit with, through a hook that returns so the test process lives on.
std::vector<std::uint8_t> exit_codes;
void record_exit(std::uint8_t code, std::string_view) { exit_codes.push_back(code); }

std::unique_ptr<engine::App> test_app(const std::filesystem::path& root, const std::filesystem::path& out,
                                      std::uint32_t width, std::uint32_t height) {
    auto app = scenes::material_test_app(out, width, height);
    use_source_shaders(*app);
    app->insert_resource(BlockMaterialSettings{root, {}, 4});
    if (app->world().has_resource<client::app::ExitHook>()) app->world().resource_mut<client::app::ExitHook>().fn = record_exit;
    return app;
}

struct TestRun {
    renderer::image::Rgba8Image image;
    std::string format;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
};

TestRun run_material_test(const std::filesystem::path& root, const std::filesystem::path& out) {
    auto logged = std::make_shared<Logged>();
    engine::log::set_count_hook([logged](engine::log::Level level, std::string_view target, std::string_view message) {
        if (target != "startup") return;
        std::lock_guard lock(logged->mutex);
        if (level == engine::log::Level::Warn) logged->warnings.emplace_back(message);
        if (level == engine::log::Level::Info) logged->infos.emplace_back(message);
    });
    auto app = test_app(root, out, WIDTH, HEIGHT);
    const engine::AppExit exit = app->run();
    engine::log::set_count_hook({});
    EXPECT_EQ(exit.code, 0);
    TestRun run;
    if (const auto* state = app->world().get_resource<ChunkMaterialState>()) run.format = state->albedo_format;
    run.image = read_png(out);
    std::lock_guard lock(logged->mutex);
    run.warnings = logged->warnings;
    run.infos = logged->infos;
    return run;
}

void expect_blocks_at_their_places(const renderer::image::Rgba8Image& img) {
    ASSERT_EQ(img.width, WIDTH);
    ASSERT_EQ(img.height, HEIGHT);
    const renderer::CameraPose pose =
        renderer::look_at(scenes::MATERIAL_TEST_EYE, scenes::MATERIAL_TEST_LOOK_AT, {0.0f, 1.0f, 0.0f});
    const float aspect = float(WIDTH) / float(HEIGHT);
    // In front of the grid the ground is one flat colour: no texture, one normal, no shadow.
    const glm::ivec3 ground = rgb_at(img, pixel_of(pose, aspect, {0.0f, 0.0f, 9.5f}, WIDTH, HEIGHT));
    EXPECT_LE(colour_distance(ground, rgb_at(img, pixel_of(pose, aspect, {-8.0f, 0.0f, 9.5f}, WIDTH, HEIGHT))), 6);
    const int open = ground.x + ground.y + ground.z;
    ASSERT_GT(open, 150) << "the sunlit ground is not dark";
    for (std::uint16_t id = 1; id < voxel_core::BLOCK_KIND_COUNT; ++id) {
        const voxel_core::LocalPos c = scenes::material_grid_cell(id);
        const glm::vec3 top = scenes::GRID_ORIGIN + glm::vec3(c.x + 0.5f, 1.0f, c.z + 0.5f);
        const glm::ivec2 p = pixel_of(pose, aspect, top, WIDTH, HEIGHT);
        const int distance = colour_distance(rgb_at(img, p), ground);
        if (voxel_core::block_is_solid(id)) {
            // Lit tops of greyish kinds (clay) come near the sunlit grey ground.
            EXPECT_GT(distance, 6) << "block " << id << " at pixel " << p.x << "," << p.y;
            // The sun stands at the front left: the ground just right of the block lies in its shadow.
            const glm::vec3 beside = scenes::GRID_ORIGIN + glm::vec3(c.x + 1.5f, 0.0f, c.z + 0.5f);
            const glm::ivec3 shade = rgb_at(img, pixel_of(pose, aspect, beside, WIDTH, HEIGHT));
            EXPECT_LT(shade.x + shade.y + shade.z, open * 3 / 4) << "no shadow beside block " << id;
        } else {
            EXPECT_LE(distance, 3) << "nothing at " << id;
        }
    }
}

TEST(MaterialTestGpu, BakeAndSourcesShowTheSameFortyFiveBlocks) {
#ifndef TZN_ASSET_ROOT_DIR
    GTEST_SKIP() << "no asset root";
#else
    const std::filesystem::path assets(TZN_ASSET_ROOT_DIR);
    if (!std::filesystem::exists(assets / "baked") || !std::filesystem::exists(assets / "blocks"))
        GTEST_SKIP() << "the asset step has not run";
    const auto dir = scratch_dir();
    const TestRun baked = run_material_test(assets, dir / "baked.png");
    EXPECT_EQ(baked.format, "Bc7RgbaUnormSrgb");
    EXPECT_TRUE(baked.warnings.empty());
    expect_blocks_at_their_places(baked.image);

    // An asset root without the bake: one warning, then the sources.
    const auto root = dir / "root";
    std::filesystem::create_directories(root);
    std::filesystem::create_directory_symlink(std::filesystem::absolute(assets / "blocks"), root / "blocks");
    const TestRun sources = run_material_test(root, dir / "sources.png");
    EXPECT_EQ(sources.format, "Rgba8UnormSrgb");
    ASSERT_EQ(sources.warnings.size(), 1u);
    EXPECT_NE(sources.warnings[0].find("block material bake unusable"), std::string::npos);
    bool line = false;
    for (const std::string& s : sources.infos) line = line || s.ends_with(" B, Rgba8UnormSrgb");
    EXPECT_TRUE(line);
    expect_blocks_at_their_places(sources.image);

    double sum = 0;
    for (std::size_t i = 0; i < baked.image.pixels.size(); ++i)
        sum += std::abs(int(baked.image.pixels[i]) - int(sources.image.pixels[i]));
    EXPECT_LT(sum / double(baked.image.pixels.size()), 1.0) << "mean difference per channel, 0..255";
#endif
}

TEST(MaterialTestGpu, ACaptureTheDriverCannotMakeEndsTheRunAtOnce) {
#ifndef TZN_ASSET_ROOT_DIR
    GTEST_SKIP() << "no asset root";
#else
    // One pixel wider than llvmpipe's largest texture: the capture target is refused.
    auto app = test_app(TZN_ASSET_ROOT_DIR, scratch_dir() / "too-wide.png", 16385, 16);
    ASSERT_TRUE(app->world().has_resource<client::app::ExitHook>()) << "no exit on a render error";
    auto updates = std::make_shared<std::uint32_t>(0);
    app->add_systems(engine::Update,
                     engine::system("material_test_gpu_test::count_updates", [updates](engine::World&) { ++*updates; }));
    exit_codes.clear();
    const engine::AppExit exit = app->run();
    EXPECT_EQ(exit.code, 1);
    ASSERT_FALSE(exit_codes.empty());
    EXPECT_EQ(exit_codes.front(), 1);
    // Not the capture's update and its grace of 600 after it.
    EXPECT_LT(*updates, scenes::MATERIAL_TEST_CAPTURE_UPDATE);
#endif
}

}  // namespace
}  // namespace client::render
