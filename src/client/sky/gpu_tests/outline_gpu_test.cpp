// The aimed block's outline over the finished picture: dark lines on the
// block's visible edges, none through the block, a second box's lines, and no
// pixel changed while nothing is aimed at or the outline is switched off.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/play/aim.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/sky/outline.hpp"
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
    testing::SkyHarness h(view, [](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.insert_resource(play::TargetOutline{});
        app.add_plugin(OutlinePlugin{});
    });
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

}  // namespace
}  // namespace client::sky
