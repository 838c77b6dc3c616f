/*
 * Checks the colours scene from both ends: that its blocks get into the chunks, and that an image
 * measured through the rays of its view gives the expected ratios, hue and failure texts. The
 * images have one uniform colour, so the expected numbers follow from that colour and the view
 * alone. Placement is judged first, and a wrong or unloaded patch ends the check before a pixel is
 * measured. The writing test starts with one chunk absent, since blocks go in only once their
 * chunk is loaded, and a chunk is patched just once.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/scene_harness/look_checks.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"
#include "engine/messages.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness::scene_harness_looks_test {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ClientWorld;
using voxel_core::ChunkPos;

// The flat fixture's ground: grass chunks at y 32..63 around the patches, air above.
ClientWorld grass_world(bool with_patches) {
    // The four chunks span -32 to 31 in x and z and 64 to 95 in y, so the patch blocks at y 64 lie
    // in their lowest layer.
    ClientWorld world;
    for (const std::int32_t cx : {-1, 0}) {
        for (const std::int32_t cz : {-1, 0}) {
            auto chunk = std::make_shared<voxel_core::Chunk>(blocks::GRASS);
            world.insert_chunk({cx, 2, cz}, chunk);
        }
    }
    if (with_patches) {
        for (const LookBlock& b : colour_patch_blocks()) {
            const voxel_core::BlockPos p{b.x, b.y, b.z};
            // The chunk is copied, changed and put back, so a stored chunk is never altered in
            // place. Each round copies what the world holds now, which keeps the blocks of earlier
            // rounds. The chunk must be loaded, because at throws for a missing key.
            auto copy = std::make_shared<voxel_core::Chunk>(*world.chunks.at(voxel_core::chunk_pos_of(p)));
            voxel_core::chunk_set_block(*copy, voxel_core::local_pos_of(p), b.block);
            world.insert_chunk(voxel_core::chunk_pos_of(p), copy);
        }
    }
    return world;
}

// The colours scene's own view at 1280x720.
SceneView colours_view() {
    const SceneRow& row = *scene_row_by_name("colours")->row;
    const CameraTransform camera = scene_camera(row, 42);
    return {"colours", camera.rotation, camera.translation, 1280, 720};
}

std::vector<std::uint8_t> uniform_image(const SceneView& view, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> px(std::size_t(view.width) * view.height * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2], px[i + 3] = 255;
    return px;
}

TEST(ColourPatches, PlacementIsCheckedBeforeAnythingIsMeasured) {
    const SceneView view = colours_view();
    const auto image = uniform_image(view, {150, 130, 110});
    EXPECT_TRUE(misplaced_colour_patches(grass_world(true)).empty());

    ClientWorld world = grass_world(true);
    // Stone in one gravel cell is enough to name the whole patch. The event list is a throwaway
    // that lives until the end of the statement.
    ASSERT_TRUE(world.set_block({2, 64, -2}, blocks::STONE, *std::make_unique<std::vector<ChunkEvent>>()));
    const LookCheck gravel = colours_checks(image, view, world);
    EXPECT_EQ(gravel.failure, "E315 colours: patches not placed: gravel");
    EXPECT_TRUE(gravel.info.empty());

    // The chunk holding x 0..31, z -32..-1 not loaded: every patch with a cell in it.
    world = grass_world(true);
    world.remove_chunk({0, 2, -1});
    EXPECT_EQ(colours_checks(image, view, world).failure, "E315 colours: patches not placed: red_sand, gravel, dirt");
}

TEST(ColourPatches, MeasuresEachPatchThroughItsViewRays) {
    const SceneView view = colours_view();
    const ClientWorld world = grass_world(true);
    // Dirt-like brown everywhere: every ratio 1, a hue near 30 degrees; each patch sees its pixels.
    const LookCheck brown = colours_checks(uniform_image(view, {150, 130, 110}), view, world);
    EXPECT_EQ(brown.failure, std::nullopt);
    ASSERT_EQ(brown.info.size(), 1u);
    EXPECT_NE(brown.info[0].find("scene colours: E315 sand/grass 1.000 red_sand/grass 1.000 gravel/grass 1.000 "
                                 "(informative) planks/stone_bricks 1.000 bricks/stone_bricks 1.000 (in 0.6..=1.1) "
                                 "dirt hue "),
              std::string::npos)
        << brown.info[0];
    // The number after each slash is the count of pixels the patch gets at 1280 x 720. Grass with
    // 339 is close to the minimum of 300, so a small move of the camera can make it fail.
    for (const char* part : {"(in 25.0..=40.0) sat ", " (max 0.3); patch Y/px grass ", "/339 sand ", "/502 red_sand ",
                             "/1442 cobblestone ", "/775"}) {
        EXPECT_NE(brown.info[0].find(part), std::string::npos) << part << " in " << brown.info[0];
    }

    // Grey: hue 0 and saturation 0; black: no luminance, so both ratios are not numbers.
    EXPECT_EQ(colours_checks(uniform_image(view, {128, 128, 128}), view, world).failure,
              "E315 colours: dirt hue 0.0 outside 25.0..=40.0");
    // Black makes each ratio 0 / 0, which is NaN. Every ordered comparison with NaN is false, so
    // the range test has to ask whether the value is inside; asking whether it is below or above
    // would let it pass.
    EXPECT_EQ(colours_checks(uniform_image(view, {0, 0, 0}), view, world).failure,
              "E315 colours: planks/stone_bricks NaN outside 0.6..=1.1; bricks/stone_bricks NaN outside 0.6..=1.1; "
              "dirt hue 0.0 outside 25.0..=40.0");
    // A redder brown, too saturated for dirt.
    EXPECT_EQ(colours_checks(uniform_image(view, {120, 90, 70}), view, world).failure,
              "E315 colours: dirt hue 23.7 outside 25.0..=40.0; dirt sat 0.399 > 0.3");
}

TEST(ColourPatches, APatchSeenTooShallowGetsNoPixels) {
    SceneView view = colours_view();
    // Almost along the ground: every lift point falls outside its square.
    view.eye = {0.0f, 65.3f, 40.0f};
    // The view drops just 0.02 per block, and the eye is 0.3 above the patches' top at y 65.
    // Patches without pixels must fail by count.
    view.rotation = look_to({0.0f, -0.02f, -1.0f});
    const LookCheck low = colours_checks(uniform_image(view, {150, 130, 110}), view, grass_world(true));
    ASSERT_TRUE(low.failure);
    EXPECT_NE(low.failure->find("patch grass: 0 px < 300; patch sand: 0 px < 300"), std::string::npos) << *low.failure;
}

TEST(LookBlocks, TheColoursSceneWritesItsFortyBlocksOncePerChunk) {
    const auto patches = colour_patch_blocks();
    ASSERT_EQ(patches.size(), 40u);
    EXPECT_EQ(patches[0], (LookBlock{-7, 64, -3, blocks::GRASS}));
    EXPECT_EQ(patches[39], (LookBlock{6, 64, 1, blocks::STONE}));

    engine::App app;
    app.add_message<ChunkEvent>();
    ClientWorld world = grass_world(false);
    world.remove_chunk({0, 2, 0});  // not loaded yet: retried
    app.insert_resource(std::move(world));
    build_looks_scene(app, "colours");
    engine::World& w = app.world();
    apply_look_blocks(w);
    // Three of the four chunks are loaded, and each sends one message however many blocks it
    // receives. The absent one holds x and z 0 to 31, where the three patches named next have
    // cells.
    EXPECT_EQ(w.resource<engine::Messages<ChunkEvent>>().size(), 3u);
    EXPECT_EQ(misplaced_colour_patches(w.resource<ClientWorld>()),
              (std::vector<std::string_view>{"stone_bricks", "cobblestone", "stone"}));

    // Once patched, a chunk is left alone; the late chunk is patched when it arrives.
    w.resource_mut<ClientWorld>().insert_chunk({0, 2, 0}, std::make_shared<voxel_core::Chunk>(blocks::GRASS));
    apply_look_blocks(w);
    // One more message, 3 + 1 = 4: the late chunk sends its own and the three patched earlier send
    // none.
    EXPECT_EQ(w.resource<engine::Messages<ChunkEvent>>().size(), 4u);
    EXPECT_TRUE(misplaced_colour_patches(w.resource<ClientWorld>()).empty());
    w.resource_mut<ClientWorld>().set_block({-7, 64, -3}, blocks::DIRT, w);
    // The dirt put over a grass cell must survive this call; a scene that rewrote its blocks each
    // time would undo later changes to the world.
    apply_look_blocks(w);
    EXPECT_EQ(misplaced_colour_patches(w.resource<ClientWorld>()), (std::vector<std::string_view>{"grass"}));

    // Other names add nothing, also near misses.
    for (const char* name : {"colour", "Colours", "walls-x"}) {
        engine::App other;
        build_looks_scene(other, name);
        EXPECT_FALSE(other.world().has_resource<LookBlocks>()) << name;
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_looks_test
