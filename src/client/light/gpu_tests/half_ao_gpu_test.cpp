// Half-resolution ambient occlusion on llvmpipe: the textures of a 64 x 64 view and none for
// 14 x 14; the occlusion texture read back over a wall standing on grass darkens the corner
// where they meet and leaves open ground unoccluded, and the picture shows it; the four levels
// of the depth pyramid that one downsample writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/light/gpu_tests/lit_world.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/light/half_ao.hpp"
#include "client/visuals/profile.hpp"
#include "renderer/gpu_tests/gpu.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

namespace blocks = voxel_core::blocks;
namespace ha = client::light;

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1u, exp = (h >> 10) & 31u, man = h & 1023u;
    float v = exp == 0 ? std::ldexp(float(man), -24) : std::ldexp(float(man | 1024u), int(exp) - 25);
    return sign ? -v : v;
}

TEST(HalfAoGpu, ResourcesOfA64ViewAndNoneAt14) {
    auto gpu = renderer::testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    ha::HalfAoView view;
    ha::prepare_half_ao_textures(view, *gpu.device, 64, 64, {}, false);
    ASSERT_TRUE(view.textures);
    EXPECT_EQ(view.textures->width, 32u);
    EXPECT_EQ(view.textures->height, 32u);
    // Four levels of the depth pyramid: the 4 x 4 level reads back, a fifth does not exist.
    EXPECT_EQ(gpu.device->read_texture(view.textures->depth, 3).size(), 4u * 4u * 2u);
    EXPECT_FALSE(gpu.device->take_error().has_value());
    ha::prepare_half_ao_textures(view, *gpu.device, 14, 14, {}, false);
    EXPECT_FALSE(view.textures);
}

voxel_core::Chunk ground_with_wall() {
    voxel_core::Chunk c = testing::grass_ground_chunk(blocks::DIRT);
    for (std::uint32_t y = 9; y < 19; ++y)
        for (std::uint32_t z = 4; z < 28; ++z) voxel_core::chunk_set_block(c, {16, std::uint8_t(y), std::uint8_t(z)}, blocks::BRICKS);
    return c;
}

// Stone below, grass ground around a brick wall, air above; frames until the meshes are in.
void load_wall_scene(testing::LitWorldHarness& h) {
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, x == 0 && z == 0 ? ground_with_wall() : testing::grass_ground_chunk(blocks::DIRT));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    EXPECT_LT(h.settle(6, 400), 400);
}

TEST(HalfAoGpu, TheCornerOfAWallAndTheGroundIsOccludedAndOpenGroundIsNot) {
    testing::LitView view;
    view.eye = {26.0f, 16.0f, -6.0f};
    view.look_at = {16.0f, 9.0f, 16.0f};
    view.sun_elevation_deg = 50.0f;
    view.shadows = false;
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
    ASSERT_TRUE(h.ready());
    load_wall_scene(h);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto* stats = h.world().get_resource<ha::HalfAoStats>();
    ASSERT_TRUE(stats && stats->views->contains(0));
    EXPECT_GT(stats->views->at(0).runs, 0u);
    EXPECT_EQ(stats->views->at(0).uniform_writes, 1u) << "written once while the settings stay";

    const auto prepass = h.lit_renderer().prepass(0);
    ASSERT_TRUE(prepass);
    const std::vector<std::uint8_t> bytes = h.device().read_texture(prepass->ao, 0);
    ASSERT_EQ(bytes.size(), std::size_t(view.width) * view.height * 2);
    const auto ao_at = [&](glm::vec3 p) {
        const glm::ivec2 px = h.pixel_of(p);  // rows from the top; the texture's from the bottom
        const std::size_t i = std::size_t(view.height - 1 - px.y) * view.width + std::size_t(px.x);
        std::uint16_t v;
        std::memcpy(&v, &bytes[i * 2], 2);
        return half_to_float(v);
    };
    const float corner = ao_at({16.9f, 9.0f, 14.0f});
    const float open = ao_at({24.5f, 9.0f, 10.0f});
    std::printf("half ao: corner %.3f, open ground %.3f\n", corner, open);
    EXPECT_LT(corner, 0.8f);
    EXPECT_GT(open, 0.9f);
    EXPECT_LT(corner, open - 0.15f);

    const auto image = h.read();
    ASSERT_TRUE(image.has_value());
    renderer::image::Rgba8Image ao_image;
    ao_image.width = view.width;
    ao_image.height = view.height;
    ao_image.pixels.resize(std::size_t(view.width) * view.height * 4, 255);
    for (std::uint32_t y = 0; y < view.height; ++y)
        for (std::uint32_t x = 0; x < view.width; ++x) {
            std::uint16_t v;
            std::memcpy(&v, &bytes[(std::size_t(view.height - 1 - y) * view.width + x) * 2], 2);
            const auto g = std::uint8_t(std::clamp(half_to_float(v), 0.0f, 1.0f) * 255.0f);
            std::uint8_t* p = ao_image.pixels.data() + (std::size_t(y) * view.width + x) * 4;
            p[0] = p[1] = p[2] = g;
        }
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "half_ao_scene.png", *image));
    ASSERT_TRUE(renderer::image::save_png(dir / "half_ao_texture.png", ao_image));
    for (const char* name : {"half_ao_scene.png", "half_ao_texture.png"})
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

// The lit view leaves the occlusion texture to the chain; in a frame the chain does not run (the
// ssao switch off) the texture reads 1 everywhere again, not the last occlusion drawn.
TEST(HalfAoGpu, AFrameWithoutTheChainLeavesNoOcclusion) {
    testing::LitView view;
    view.eye = {26.0f, 16.0f, -6.0f};
    view.look_at = {16.0f, 9.0f, 16.0f};
    view.shadows = false;
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
    ASSERT_TRUE(h.ready());
    load_wall_scene(h);
    const auto darkest = [&] {
        const std::vector<std::uint8_t> bytes = h.device().read_texture(h.lit_renderer().prepass(0)->ao, 0);
        float low = 1.0f;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            std::uint16_t v;
            std::memcpy(&v, &bytes[i], 2);
            low = std::min(low, half_to_float(v));
        }
        return low;
    };
    for (int i = 0; i < 3; ++i) h.frame();
    ASSERT_TRUE(h.lit_renderer().prepass(0));
    EXPECT_LT(darkest(), 0.8f) << "the chain drew the corner's occlusion";
    visuals::FeatureSwitches off;
    off.set(visuals::Feature::Ssao, false);
    h.world().insert_resource(off);
    h.frame();
    EXPECT_EQ(darkest(), 1.0f);
    EXPECT_FALSE(h.device().take_error().has_value());
}

// The one downsample dispatch writes all four levels of the pyramid: every texel of a level is
// the nearest of the 2 x 2 under it, at the odd sizes of a 322 x 182 view (half 161 x 91) where
// the groups overhang every level's edges.
TEST(HalfAoGpu, EachPyramidLevelKeepsTheNearestOfTheFourBelow) {
    testing::LitView view;
    view.eye = {26.0f, 16.0f, -6.0f};
    view.look_at = {16.0f, 9.0f, 16.0f};
    view.shadows = false;
    view.width = 322;
    view.height = 182;
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
    ASSERT_TRUE(h.ready());
    load_wall_scene(h);
    h.frame();
    const auto* stats = h.world().get_resource<ha::HalfAoStats>();
    ASSERT_TRUE(stats && stats->views->contains(0) && stats->views->at(0).textures);
    const ha::HalfAoTextures& t = *stats->views->at(0).textures;
    ASSERT_EQ(t.width, 161u);
    ASSERT_EQ(t.height, 91u);
    // Positive halves order as their bits do.
    std::vector<std::vector<std::uint16_t>> levels;
    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (std::uint32_t level = 0; level < 4; ++level) {
        const std::vector<std::uint8_t> bytes = h.device().read_texture(t.depth, level);
        const std::array<std::uint32_t, 2> size{std::max(t.width >> level, 1u), std::max(t.height >> level, 1u)};
        ASSERT_EQ(bytes.size(), std::size_t(size[0]) * size[1] * 2) << "level " << level;
        levels.emplace_back(bytes.size() / 2);
        std::memcpy(levels.back().data(), bytes.data(), bytes.size());
        sizes.push_back(size);
    }
    const std::uint16_t far = *std::max_element(levels[0].begin(), levels[0].end());
    const std::uint16_t near = *std::min_element(levels[0].begin(), levels[0].end());
    EXPECT_LT(half_to_float(near), 60.0f) << "the ground is in the picture";
    EXPECT_GT(half_to_float(far), 1000.0f) << "and the sky";
    for (std::uint32_t level = 1; level < 4; ++level) {
        const auto [w, v] = sizes[level];
        const auto [fw, fv] = sizes[level - 1];
        int wrong = 0;
        for (std::uint32_t y = 0; y < v; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint16_t expect = 0xFFFF;
                for (std::uint32_t i = 0; i < 4; ++i) {
                    const std::uint32_t fx = std::min(2 * x + (i & 1), fw - 1), fy = std::min(2 * y + (i >> 1), fv - 1);
                    expect = std::min(expect, levels[level - 1][std::size_t(fy) * fw + fx]);
                }
                wrong += levels[level][std::size_t(y) * w + x] != expect ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << "level " << level << " of " << w << " x " << v;
    }
    EXPECT_FALSE(h.device().take_error().has_value());
}

}  // namespace
}  // namespace client::render
