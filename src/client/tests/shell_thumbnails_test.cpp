// The item pictures pass: shared cubes and swatches, the torch, the objects.
#include <gtest/gtest.h>

#include <map>

#include "client/shell/item_thumbnails.hpp"
#include "client/tests/shell_test_app.hpp"
#include "client/ui/thumbs.hpp"

namespace client::shell {
namespace {

namespace blocks = voxel_core::blocks;

// Every layer a flat picture of its own colour.
AlbedoThumbs flat_layers(std::uint32_t s, std::size_t count) {
    AlbedoThumbs a;
    a.size = s;
    for (std::size_t l = 0; l < count; ++l) {
        std::vector<std::uint8_t> px(std::size_t{s} * s * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            px[i] = static_cast<std::uint8_t>(l * 5);
            px[i + 1] = static_cast<std::uint8_t>(255 - l * 5);
            px[i + 2] = static_cast<std::uint8_t>(l * 3);
            px[i + 3] = 255;
        }
        a.layers.emplace_back(std::move(px));
    }
    return a;
}

TEST(ShellThumbnails, SharedLayersShareImagesAndLookAlikesShowTheirTops) {
    ui_toolkit::UiImages images;
    const AlbedoThumbs albedo = flat_layers(16, 47);
    const ItemThumbs t = build_item_thumbnails(albedo, images);
    ASSERT_TRUE(t.cubes[blocks::GRASS] && t.cubes[blocks::DIRT]);
    EXPECT_NE(*t.cubes[blocks::GRASS], *t.cubes[blocks::DIRT]);
    EXPECT_EQ(swatch_layer(blocks::GRASS), 2);
    EXPECT_EQ(swatch_layer(blocks::DIRT), 1);
    EXPECT_EQ(images.images[*t.swatches[blocks::GRASS]].rgba, *albedo.layers[2]);
    EXPECT_EQ(images.images[*t.swatches[blocks::DIRT]].rgba, *albedo.layers[1]);
    EXPECT_EQ(t.cubes[blocks::COBBLESTONE], t.cubes[blocks::RUBBLE]);
    EXPECT_EQ(t.swatches[blocks::COBBLESTONE], t.swatches[blocks::RUBBLE]);
    ASSERT_TRUE(t.cubes[blocks::TORCH]);
    EXPECT_EQ(t.cubes[blocks::TORCH], t.swatches[blocks::TORCH]);
    EXPECT_EQ(images.images[*t.cubes[blocks::TORCH]].width, ui::THUMB_SIZE);
    for (voxel_core::BlockId id : {blocks::AIR, blocks::TNT_LIT, blocks::FIRE, blocks::COAL_ORE, blocks::DIAMOND_ORE}) {
        EXPECT_FALSE(t.cubes[id]) << id;
        EXPECT_FALSE(t.swatches[id]) << id;
    }
    ASSERT_EQ(t.objects.size(), 4u);
    for (std::uint16_t k = 0; k < 4; ++k) EXPECT_EQ(t.objects[k].kind, k);

    // A missing front picture leaves that block without a cube.
    AlbedoThumbs holes = albedo;
    holes.layers[7].reset();
    const ItemThumbs h = build_item_thumbnails(holes, images);
    EXPECT_FALSE(h.cubes[blocks::COBBLESTONE]);
    EXPECT_FALSE(h.swatches[blocks::RUBBLE]);
    EXPECT_TRUE(h.cubes[blocks::GRASS]);
}

TEST(ShellThumbnails, TheDoorHasItsFrameBandAndThreeLights) {
    const auto px = render_object_picture(3);
    ASSERT_EQ(px.size(), std::size_t{256} * 256 * 4);
    std::map<std::array<int, 3>, int> colours;
    for (std::size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3]) ++colours[{px[i], px[i + 1], px[i + 2]}];
    const auto lit = [](std::array<int, 3> c, float l) {
        std::array<int, 3> out{};
        for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(c[static_cast<std::size_t>(i)] * l));
        return out;
    };
    EXPECT_GT(colours[lit({217, 77, 20}, 0.86f)], 50);  // the band on the front
    EXPECT_GT(colours[lit({47, 64, 70}, 0.86f)], 50);   // the frame on the front
    EXPECT_GT(colours[lit({197, 203, 187}, 0.86f)], 500);
    EXPECT_GT(colours[lit({47, 64, 70}, 1.0f)] + colours[lit({197, 203, 187}, 1.0f)], 0);    // the top
    EXPECT_GT(colours[lit({47, 64, 70}, 0.68f)] + colours[lit({197, 203, 187}, 0.68f)], 0);  // the +x edge
    EXPECT_EQ(render_object_picture(3), px);
}

TEST(ShellThumbnails, ThePassRunsOncePerPreparation) {
    testing::ShellApp t;
    t.step();
    t.w.insert_resource(flat_layers(16, 47));
    t.step();
    EXPECT_FALSE(t.w.has_resource<AlbedoThumbs>());
    ASSERT_TRUE(t.w.has_resource<ItemThumbs>());
    const auto first = t.w.resource<ItemThumbs>().cubes[blocks::STONE];
    t.w.insert_resource(flat_layers(16, 47));
    t.step();
    EXPECT_NE(t.w.resource<ItemThumbs>().cubes[blocks::STONE], first);  // rebuilt, replaced
}

}  // namespace
}  // namespace client::shell
