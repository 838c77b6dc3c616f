// Half-resolution ambient occlusion on llvmpipe: the textures of a 64 x 64 view and none for
// 14 x 14; the occlusion texture read back over a wall standing on grass darkens the corner
// where they meet and leaves open ground unoccluded, and the picture shows it; open ground seen
// at a grazing angle stays unoccluded beside a step whose foot is, at two view sizes; the four
// levels of the depth pyramid that one downsample writes; the denoise's and the upsample's blocks
// over odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// The frame and the occlusion texture as grey, named NAME_scene.png and NAME_texture.png, in the
// test's scratch folder and beside the other tests' pictures.
void save_pictures(testing::LitWorldHarness& h, const testing::LitView& view, const std::vector<std::uint8_t>& bytes,
                   const std::string& name) {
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
    using Picture = std::pair<std::string, const renderer::image::Rgba8Image*>;
    for (const auto& [file, picture] : {Picture{name + "_scene.png", &*image}, Picture{name + "_texture.png", &ao_image}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / file, *picture));
        std::filesystem::copy_file(dir / file, std::filesystem::path(TZN_TEST_SCRATCH) / file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The occlusion the chain wrote under a world point (its bytes read back; rows from the bottom).
float ao_under(testing::LitWorldHarness& h, const testing::LitView& view, const std::vector<std::uint8_t>& bytes,
               glm::vec3 p) {
    const glm::ivec2 px = h.pixel_of(p);
    const std::size_t i = std::size_t(view.height - 1 - px.y) * view.width + std::size_t(px.x);
    std::uint16_t v;
    std::memcpy(&v, &bytes[i * 2], 2);
    return half_to_float(v);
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

// A view without shadows from `eye` towards `look_at`, at the given size.
testing::LitView unshadowed_view(glm::vec3 eye, glm::vec3 look_at, std::uint32_t width, std::uint32_t height) {
    testing::LitView view;
    view.eye = eye;
    view.look_at = look_at;
    view.shadows = false;
    view.width = width;
    view.height = height;
    return view;
}

// The wall scene seen from its open side.
testing::LitView wall_view(std::uint32_t width = 640, std::uint32_t height = 360) {
    return unshadowed_view({26.0f, 16.0f, -6.0f}, {16.0f, 9.0f, 16.0f}, width, height);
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

// The chain's textures for view 0 after the wall scene's first frame; none, with a failure,
// when the GPU or the textures are missing.
const ha::HalfAoTextures* wall_scene_textures(testing::LitWorldHarness& h) {
    if (!h.ready()) {
        ADD_FAILURE() << "no GPU";
        return nullptr;
    }
    load_wall_scene(h);
    h.frame();
    const auto* stats = h.world().get_resource<ha::HalfAoStats>();
    if (!(stats && stats->views->contains(0) && stats->views->at(0).textures)) {
        ADD_FAILURE() << "no half-resolution occlusion textures for view 0";
        return nullptr;
    }
    return &*stats->views->at(0).textures;
}

TEST(HalfAoGpu, TheCornerOfAWallAndTheGroundIsOccludedAndOpenGroundIsNot) {
    testing::LitView view = wall_view();
    view.sun_elevation_deg = 50.0f;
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
    const float corner = ao_under(h, view, bytes, {16.9f, 9.0f, 14.0f});
    const float open = ao_under(h, view, bytes, {24.5f, 9.0f, 10.0f});
    std::printf("half ao: corner %.3f, open ground %.3f\n", corner, open);
    EXPECT_LT(corner, 0.8f);
    EXPECT_GT(open, 0.9f);
    EXPECT_LT(corner, open - 0.15f);

    save_pictures(h, view, bytes, "half_ao");
}

// The occlusion under each point, over grass ground with a one-block terrace on x >= 24 (five by
// five chunks: the outer ring stands in as the drawn ones' neighbours); the pictures as NAME.
std::vector<float> terrace_occlusion(const testing::LitView& view, const std::vector<glm::vec3>& points,
                                     const std::string& name) {
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return {};
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z) {
            voxel_core::Chunk ground = testing::grass_ground_chunk(blocks::DIRT);
            for (std::uint32_t lx = 0; lx < 32; ++lx)
                for (std::uint32_t lz = 0; x * 32 + int(lx) >= 24 && lz < 32; ++lz) {
                    voxel_core::chunk_set_block(ground, {std::uint8_t(lx), 8, std::uint8_t(lz)}, blocks::DIRT);
                    voxel_core::chunk_set_block(ground, {std::uint8_t(lx), 9, std::uint8_t(lz)}, blocks::GRASS);
                }
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, std::move(ground));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    EXPECT_LT(h.settle(6, 400), 400);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto prepass = h.lit_renderer().prepass(0);
    EXPECT_TRUE(prepass);
    if (!prepass) return {};
    const std::vector<std::uint8_t> bytes = h.device().read_texture(prepass->ao, 0);
    EXPECT_EQ(bytes.size(), std::size_t(view.width) * view.height * 2);
    save_pictures(h, view, bytes, name);
    EXPECT_FALSE(h.device().take_error().has_value());
    std::vector<float> out;
    for (const glm::vec3& p : points) out.push_back(ao_under(h, view, bytes, p));
    return out;
}

// Open ground seen from 1.6 m above it, at 2 to 15 degrees to the view: a sample rebuilt from a
// depth taken at another point of the screen than its own, or beside its slice, leaves the plane
// and darkens it. The terrace's riser seen from the front must still read occluded at its foot.
// At two sizes, since the samples' reach in texels follows the view's.
TEST(HalfAoGpu, OpenGroundAtAGrazingAngleIsUnoccludedAndTheFootOfAStepIsNot) {
    for (const auto& [width, height] : {std::pair{480u, 270u}, std::pair{960u, 540u}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const testing::LitView grazing = unshadowed_view({12.0f, 10.6f, -20.0f}, {14.0f, 9.4f, 30.0f}, width, height);
        // 6 m and more from the riser, 6 to 60 m from the eye.
        std::vector<glm::vec3> open;
        for (float x = 4.0f; x <= 18.0f; x += 1.0f)
            for (float z = -14.0f; z <= 40.0f; z += 1.0f) open.push_back({x + 0.37f, 9.0f, z + 0.61f});
        const std::vector<float> ground = terrace_occlusion(grazing, open, "half_ao_grazing_" + size);
        ASSERT_EQ(ground.size(), open.size());
        float sum = 0.0f;
        for (float a : ground) sum += a;
        const float mean = sum / float(ground.size()), lowest = *std::min_element(ground.begin(), ground.end());

        testing::LitView front = grazing;
        front.eye = {14.0f, 12.0f, 4.0f};
        front.look_at = {24.0f, 9.5f, 6.0f};
        // The riser's face 5 cm over the lower ground at two places, and that ground 1.5 m out.
        const std::vector<float> step =
            terrace_occlusion(front, {{23.99f, 9.05f, 5.5f}, {23.99f, 9.05f, 6.5f}, {22.5f, 9.0f, 6.0f}}, "half_ao_step_" + size);
        ASSERT_EQ(step.size(), 3u);
        std::printf("%s: open ground mean %.3f, lowest %.3f; the step's foot %.3f %.3f, 1.5 m out %.3f\n", size.c_str(),
                    mean, lowest, step[0], step[1], step[2]);
        EXPECT_GT(mean, 0.99f);
        EXPECT_GT(lowest, 0.95f);
        EXPECT_LT(std::max(step[0], step[1]), 0.8f);
        EXPECT_GT(step[2], 0.95f);
    }
}

// The lit view leaves the occlusion texture to the chain; in a frame the chain does not run (the
// ssao switch off) the texture reads 1 everywhere again, not the last occlusion drawn.
TEST(HalfAoGpu, AFrameWithoutTheChainLeavesNoOcclusion) {
    const testing::LitView view = wall_view();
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
    const testing::LitView view = wall_view(322, 182);
    testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
    const ha::HalfAoTextures* textures = wall_scene_textures(h);
    ASSERT_TRUE(textures);
    const ha::HalfAoTextures& t = *textures;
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

// The denoise and the upsample take blocks of 2 x 2 texels and pixels: at views whose half and
// full sizes are odd, where the blocks overhang the edges, every texel of both is written (the
// textures hold NaN before the frame), each filtered texel is the edge-weighted mean of the
// noisy ones around it as the CPU takes it, and each pixel lies between the four filtered
// texels it blends.
TEST(HalfAoGpu, TheBlocksOfTheDenoiseAndTheUpsampleCoverOddSizes) {
    for (const auto& [width, height] : {std::pair{97u, 61u}, std::pair{100u, 58u}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const testing::LitView view = wall_view(width, height);
        testing::LitWorldHarness h(view, [](engine::App& app) { app.add_plugin(ha::HalfAoPlugin{}); });
        const ha::HalfAoTextures* textures = wall_scene_textures(h);
        ASSERT_TRUE(textures);
        const ha::HalfAoTextures& t = *textures;
        const auto prepass = h.lit_renderer().prepass(0);
        ASSERT_TRUE(prepass);
        const std::uint32_t hw = t.width, hh = t.height;
        ASSERT_EQ(hw, (width + 1) / 2);
        const auto nan_fill = [&](renderer::TextureHandle tex, std::size_t texels) {
            std::vector<std::uint8_t> bytes(texels * 2);
            for (std::size_t i = 0; i < texels; ++i) bytes[2 * i] = 0x00, bytes[2 * i + 1] = 0x7E;
            h.device().upload_texture(tex, {0, 0, std::move(bytes)});
        };
        nan_fill(t.ao, std::size_t(hw) * hh);
        nan_fill(prepass->ao, std::size_t(width) * height);
        h.frame();
        const auto halves = [&](renderer::TextureHandle tex, std::size_t texels) {
            const std::vector<std::uint8_t> bytes = h.device().read_texture(tex, 0);
            std::vector<float> out(texels, 0.0f);
            EXPECT_EQ(bytes.size(), texels * 2);
            for (std::size_t i = 0; i < texels && 2 * i + 1 < bytes.size(); ++i) {
                std::uint16_t v;
                std::memcpy(&v, &bytes[2 * i], 2);
                out[i] = half_to_float(v);
            }
            return out;
        };
        const std::vector<float> noisy = halves(t.noisy, std::size_t(hw) * hh);
        const std::vector<float> filtered = halves(t.ao, std::size_t(hw) * hh);
        const std::vector<float> occlusion = halves(prepass->ao, std::size_t(width) * height);
        const std::vector<std::uint8_t> edges = h.device().read_texture(t.edges, 0);
        ASSERT_EQ(edges.size(), std::size_t(hw) * hh * 4);
        const auto at = [&](const std::vector<float>& v, int x, int y, int w, int hgt) {
            return v[std::size_t(std::clamp(y, 0, hgt - 1)) * w + std::clamp(x, 0, w - 1)];
        };
        int unwritten = 0, wrong_filtered = 0, wrong_pixels = 0;
        float lowest = 1.0f;
        for (int y = 0; y < int(hh); ++y)
            for (int x = 0; x < int(hw); ++x) {
                const float got = filtered[std::size_t(y) * hw + x];
                if (std::isnan(got)) {
                    ++unwritten;
                    continue;
                }
                lowest = std::min(lowest, got);
                // Left, right, below, above, a byte each.
                const std::uint8_t* e = &edges[(std::size_t(y) * hw + x) * 4];
                float sum = 2.0f * at(noisy, x, y, int(hw), int(hh)), weight = 2.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const float wx = dx < 0 ? e[0] / 255.0f : (dx > 0 ? e[1] / 255.0f : 1.0f);
                        const float wy = dy < 0 ? e[2] / 255.0f : (dy > 0 ? e[3] / 255.0f : 1.0f);
                        const float w = wx * wy * (dx != 0 && dy != 0 ? 0.5f : 1.0f);
                        sum += at(noisy, x + dx, y + dy, int(hw), int(hh)) * w;
                        weight += w;
                    }
                wrong_filtered += std::abs(got - sum / weight) > 2e-3f ? 1 : 0;
            }
        for (int y = 0; y < int(height); ++y)
            for (int x = 0; x < int(width); ++x) {
                const float got = occlusion[std::size_t(y) * width + x];
                if (std::isnan(got)) {
                    ++unwritten;
                    continue;
                }
                float lo = 1.0f, hi = 0.0f;
                for (int i = 0; i < 4; ++i) {
                    const float v = at(filtered, x / 2 + (i & 1), y / 2 + (i >> 1), int(hw), int(hh));
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
                wrong_pixels += got < lo - 1e-3f || got > hi + 1e-3f ? 1 : 0;
            }
        EXPECT_EQ(unwritten, 0);
        EXPECT_EQ(wrong_filtered, 0);
        EXPECT_EQ(wrong_pixels, 0);
        EXPECT_LT(lowest, 0.95f) << "the corner's occlusion is in the view";
        EXPECT_FALSE(h.device().take_error().has_value());
    }
}

}  // namespace
}  // namespace client::render
