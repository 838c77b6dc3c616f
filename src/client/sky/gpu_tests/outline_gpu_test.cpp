// The aimed block's outline over the finished picture: dark lines on the
// block's visible edges, none through the block, a second box's lines, and no
// pixel changed while nothing is aimed at or the outline is switched off; edges
// that pass behind the eye drawn where they lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "client/play/aim.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/sky/outline.hpp"
#include "renderer/camera.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

namespace blocks = voxel_core::blocks;

voxel_core::Chunk ground(bool with_block) {
    voxel_core::Chunk c = render::testing::grass_ground_chunk(blocks::STONE);
    if (with_block) voxel_core::chunk_set_block(c, {16, 9, 16}, blocks::BRICKS);
    return c;
}

// The lit chunks and the outline over them, as the game draws an aimed block.
void with_lit_chunks_and_outline(engine::App& app) {
    app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
    app.add_plugin(render::ChunkRenderPlugin{});
    app.insert_resource(play::TargetOutline{});
    app.add_plugin(OutlinePlugin{});
}

int differing(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        n += (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) ? 1 : 0;
    return n;
}

TEST(OutlineGpu, TheAimedBlocksEdgesDarkenAndNothingAimedChangesNoPixel) {
    testing::SkyView view;
    view.eye = {14.2f, 11.6f, 13.8f};
    view.look_at = {16.5f, 9.5f, 16.5f};
    view.sun = {150.0f, 50.0f};
    view.profile.taa = false;  // SMAA: the same picture frame after frame
    testing::SkyHarness h(view, with_lit_chunks_and_outline);
    ASSERT_TRUE(h.ready());
    testing::load_ground(h, [](int x, int z) { return ground(x == 0 && z == 0); });
    // The picture's own noise (the deband dither) would change every frame.
    h.world().get_mut<visuals::CameraVisuals>(h.camera())->deband = false;
    testing::settle_meshes(h);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto before = h.read();
    h.frame();
    const auto again = h.read();
    ASSERT_TRUE(before && again);
    EXPECT_EQ(differing(*before, *again), 0) << "a steady picture without an aimed block";

    auto& target = h.world().resource_mut<play::TargetOutline>();
    target.blocks[0] = {16, 9, 16};
    target.count = 1;
    h.frame();
    h.frame();
    const auto outlined = h.read();
    ASSERT_TRUE(outlined);
    const auto dir = render::testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "outline.png", *outlined));
    std::filesystem::copy_file(dir / "outline.png", std::filesystem::path(TZN_TEST_SCRATCH) / "outline_latest.png",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(renderer::image::save_png(dir / "no_outline.png", *before));
    const int changed = differing(*before, *outlined);
    EXPECT_GT(changed, 150) << "the outline's lines";
    EXPECT_LT(changed, 6000) << "only lines, not a filled box";
    // The top face's near corner edge: the line is darker than the face beside it.
    const glm::ivec2 top_corner = h.pixel_of({16.0f, 10.0f, 16.0f});
    EXPECT_LT(testing::luma(*outlined, top_corner.x, top_corner.y), testing::luma(*before, top_corner.x, top_corner.y) - 10.0);
    // The hidden far bottom corner stays as it was: the block's own faces cover it.
    const glm::ivec2 hidden = h.pixel_of({17.0f, 9.0f, 17.0f});
    EXPECT_NEAR(testing::luma(*outlined, hidden.x, hidden.y), testing::luma(*before, hidden.x, hidden.y), 2.0);

    // Switched off, the same box draws nothing.
    h.world().resource_mut<play::TargetOutline>().disabled = true;
    h.frame();
    const auto disabled = h.read();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(differing(*before, *disabled), 0) << "disabled: no pixel changes";
    h.world().resource_mut<play::TargetOutline>().disabled = false;

    // A second box beside the first: the lines of both.
    h.world().resource_mut<play::TargetOutline>().blocks[1] = {17, 9, 16};
    h.world().resource_mut<play::TargetOutline>().count = 2;
    h.frame();
    const auto two = h.read();
    ASSERT_TRUE(two);
    EXPECT_GT(differing(*before, *two), changed) << "two boxes draw more lines than one";

    h.world().resource_mut<play::TargetOutline>().count = 0;
    h.frame();
    const auto cleared = h.read();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(differing(*before, *cleared), 0) << "no boxes: no pixel changes";
}

// Standing against a wall and looking along it, the aimed block's edges run from in front of the
// eye to behind it. Every pixel the outline changes lies on one of the edges' visible parts as
// the camera projects them, cut at the near plane.
TEST(OutlineGpu, EdgesThatPassBehindTheEyeAreDrawnWhereTheyLie) {
    testing::SkyView view;
    view.eye = {15.7f, 10.62f, 16.9f};  // 0.3 m from the wall's face, at the eye height above the grass
    const float yaw = glm::radians(60.0f), pitch = glm::radians(30.0f);
    view.look_at = view.eye + glm::vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch));
    view.profile.taa = false;
    testing::SkyHarness h(view, with_lit_chunks_and_outline);
    ASSERT_TRUE(h.ready());
    testing::load_ground(h, [](int x, int z) {
        voxel_core::Chunk c = render::testing::grass_ground_chunk(blocks::STONE);
        if (x != 0 || z != 0) return c;
        for (std::uint8_t y = 9; y <= 11; ++y)
            for (std::uint8_t wz = 12; wz <= 20; ++wz) voxel_core::chunk_set_block(c, {16, y, wz}, blocks::BRICKS);
        return c;
    });
    h.world().get_mut<visuals::CameraVisuals>(h.camera())->deband = false;
    testing::settle_meshes(h);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto before = h.read();
    ASSERT_TRUE(before);
    // The block the eye ray meets on the wall's face.
    const voxel_core::BlockPos aimed{16, 10, 16};
    auto& target = h.world().resource_mut<play::TargetOutline>();
    target.blocks[0] = {aimed.x, aimed.y, aimed.z};
    target.count = 1;
    h.frame();
    h.frame();
    const auto outlined = h.read();
    ASSERT_TRUE(outlined);
    ASSERT_TRUE(renderer::image::save_png(render::testing::scratch_dir() / "outline_behind.png", *outlined));

    renderer::Perspective lens;
    lens.aspect = float(view.width) / float(view.height);
    const glm::mat4 clip_from_world = renderer::projection_matrix(lens) *
                                      renderer::view_matrix(renderer::look_at(view.eye, view.look_at, {0.0f, 1.0f, 0.0f}));
    const glm::vec3 centre = glm::vec3(aimed.x, aimed.y, aimed.z) + 0.5f;
    const auto corner = [&](int i) {
        const glm::vec3 s((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
        return clip_from_world * glm::vec4(centre + s * OUTLINE_HALF_EXTENT, 1.0f);
    };
    const auto to_pixel = [&](const glm::vec4& c) {
        return glm::vec2((c.x / c.w * 0.5f + 0.5f) * float(view.width), (0.5f - c.y / c.w * 0.5f) * float(view.height));
    };
    std::vector<std::pair<glm::vec2, glm::vec2>> edges, crossing;
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1) {
            if ((i & bit) != 0) continue;
            glm::vec4 a = corner(i), b = corner(i | bit);
            if (a.w < lens.near && b.w < lens.near) continue;
            const bool cut = a.w < lens.near || b.w < lens.near;
            if (a.w < lens.near) a = glm::mix(a, b, (lens.near - a.w) / (b.w - a.w));
            if (b.w < lens.near) b = glm::mix(b, a, (lens.near - b.w) / (a.w - b.w));
            edges.emplace_back(to_pixel(a), to_pixel(b));
            if (cut) crossing.push_back(edges.back());
        }
    ASSERT_FALSE(crossing.empty()) << "the pose puts edges behind the eye";
    const auto changed_at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= int(view.width) || y >= int(view.height)) return false;
        const std::size_t i = (std::size_t(y) * view.width + std::size_t(x)) * 4;
        return !std::equal(&before->pixels[i], &before->pixels[i] + 3, &outlined->pixels[i]);
    };
    const auto distance = [&](glm::vec2 p) {
        float best = INFINITY;
        for (const auto& [a, b] : edges) {
            const glm::vec2 ab = b - a;
            const float t = std::clamp(glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-12f), 0.0f, 1.0f);
            best = std::min(best, glm::length(p - (a + ab * t)));
        }
        return best;
    };
    int changed = 0, astray = 0;
    float farthest = 0.0f;
    for (int y = 0; y < int(view.height); ++y)
        for (int x = 0; x < int(view.width); ++x) {
            if (!changed_at(x, y)) continue;
            ++changed;
            // The bar is two line widths across, and its end caps as long.
            const float d = distance({float(x) + 0.5f, float(y) + 0.5f});
            farthest = std::max(farthest, d);
            astray += d > 4.0f ? 1 : 0;
        }
    EXPECT_GT(changed, 100) << "the outline's lines";
    EXPECT_EQ(astray, 0) << "pixels off every edge, the farthest " << farthest << " px away";
    // And the edges that reach behind the eye are drawn along their whole visible part (the
    // wall's face, which they lie on, hides none of it).
    int samples = 0, missing = 0;
    for (const auto& [a, b] : crossing) {
        const float length = glm::length(b - a);
        for (float t = 0.0f; t <= length; t += 2.0f) {
            const glm::vec2 p = a + (b - a) * (t / length);
            if (p.x < 3.0f || p.y < 3.0f || p.x > float(view.width) - 3.0f || p.y > float(view.height) - 3.0f) continue;
            ++samples;
            bool seen = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) seen = seen || changed_at(int(p.x) + dx, int(p.y) + dy);
            missing += seen ? 0 : 1;
        }
    }
    EXPECT_GT(samples, 20) << "the pose shows a stretch of the edges that reach behind the eye";
    EXPECT_EQ(missing, 0) << "of " << samples << " points along the edges that reach behind the eye";
}

}  // namespace
}  // namespace client::sky
