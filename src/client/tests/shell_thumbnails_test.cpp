// The item pictures pass: shared cubes and swatches, the torch, the objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "client/shell/item_thumbnails.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/thumbs.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "engine/tasks.hpp"
#include "renderer/image/png.hpp"
#include "renderer/loader/mips.hpp"
#include "test_paths.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"

namespace client::shell::shell_thumbnails_test {
namespace {

namespace blocks = voxel_core::blocks;

// Every layer a flat picture of its own colour.
AlbedoThumbs flat_layers(std::uint32_t s, std::size_t count) {
    AlbedoThumbs a;
    a.size = s;
    for (std::size_t l = 0; l < count; ++l) {
        // Widening the size first makes the whole product std::size_t: 16 gives 16 * 16 * 4 = 1024
        // bytes, four to a pixel.
        std::vector<std::uint8_t> px(std::size_t{s} * s * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            // The colour encodes the layer number, so a picture made from the wrong layer compares
            // unequal. With 47 layers the largest product is 46 * 5 = 230, which fits a byte; from
            // layer 52 on, l * 5 would wrap.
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
    // Both must hold a value before the next check dereferences them. The values are indices into
    // images.images, so unequal numbers mean two separate pictures.
    ASSERT_TRUE(t.cubes[blocks::GRASS] && t.cubes[blocks::DIRT]);
    EXPECT_NE(*t.cubes[blocks::GRASS], *t.cubes[blocks::DIRT]);
    EXPECT_EQ(swatch_layer(blocks::GRASS), 2);
    EXPECT_EQ(swatch_layer(blocks::DIRT), 1);
    const auto top_level = [&](std::uint32_t image) {
        // An image's rgba holds its smaller levels after the full-size one. A 16 x 16 swatch has
        // 341 pixels in all, and only the first 1024 bytes can equal the source layer. The min
        // keeps the range inside a shorter buffer, which then fails the comparison instead of
        // being read past its end.
        const auto& rgba = images.images[image].rgba;
        return std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + std::min<std::ptrdiff_t>(16 * 16 * 4, std::ssize(rgba)));
    };
    EXPECT_EQ(top_level(*t.swatches[blocks::GRASS]), *albedo.layers[2]);
    EXPECT_EQ(top_level(*t.swatches[blocks::DIRT]), *albedo.layers[1]);
    EXPECT_EQ(t.cubes[blocks::COBBLESTONE], t.cubes[blocks::RUBBLE]);
    EXPECT_EQ(t.swatches[blocks::COBBLESTONE], t.swatches[blocks::RUBBLE]);
    // Two empty optionals compare equal, so the torch's picture has to exist before the next
    // line's equality says that one image serves as both cube and swatch.
    ASSERT_TRUE(t.cubes[blocks::TORCH]);
    EXPECT_EQ(t.cubes[blocks::TORCH], t.swatches[blocks::TORCH]);
    EXPECT_EQ(images.images[*t.cubes[blocks::TORCH]].width, ui::THUMB_SIZE);
    // These ids get neither picture, and the entry stays empty rather than pointing at some
    // default image.
    for (voxel_core::BlockId id : {blocks::AIR, blocks::TNT_LIT, blocks::FIRE, blocks::COAL_ORE, blocks::DIAMOND_ORE}) {
        EXPECT_FALSE(t.cubes[id]) << id;
        EXPECT_FALSE(t.swatches[id]) << id;
    }
    // The size is asserted first because the loop indexes all four rows. Row k must hold kind k.
    ASSERT_EQ(t.objects.size(), 4u);
    for (std::uint16_t k = 0; k < 4; ++k) EXPECT_EQ(t.objects[k].kind, k);

    // A missing front picture leaves that block without a cube.
    AlbedoThumbs holes = albedo;
    // Cobblestone and rubble share their pictures, so clearing this one layer takes the cube from
    // the first and the swatch from the second, while grass keeps its cube. The copy leaves albedo
    // whole.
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
    // Tallies the pixels that are not fully clear by exact colour, so the background is left out.
    for (std::size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3]) ++colours[{px[i], px[i + 1], px[i + 2]}];
    // Gives the colour a face shows under light l, rounded to the nearest integer per channel. The
    // band's {217, 77, 20} at 0.86 becomes {187, 66, 17}. The lookups below are exact, so a
    // rounding that differs from the renderer's by one would find nothing.
    const auto lit = [](std::array<int, 3> c, float l) {
        std::array<int, 3> out{};
        for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(c[static_cast<std::size_t>(i)] * l));
        return out;
    };
    // A colour that never occurs reads as 0 through the map's operator[], so it fails the check
    // instead of throwing.
    EXPECT_GT(colours[lit({217, 77, 20}, 0.86f)], 50);  // the band on the front
    EXPECT_GT(colours[lit({47, 64, 70}, 0.86f)], 50);   // the frame on the front
    EXPECT_GT(colours[lit({197, 203, 187}, 0.86f)], 500);
    // Either the frame's or the panel's colour will do here, as only the light of the face is
    // being tested.
    EXPECT_GT(colours[lit({47, 64, 70}, 1.0f)] + colours[lit({197, 203, 187}, 1.0f)], 0);    // the top
    EXPECT_GT(colours[lit({47, 64, 70}, 0.68f)] + colours[lit({197, 203, 187}, 0.68f)], 0);  // the +x edge
    // A second rendering must give the same bytes.
    EXPECT_EQ(render_object_picture(3), px);
}

TEST(ShellThumbnails, ThePassRunsOncePerPreparation) {
    testing::ShellApp t;
    // One step without any layers in the world comes first, so the pass's systems have to cope
    // with their absence.
    t.step();
    t.w.insert_resource(flat_layers(16, 47));
    t.step();
    // The pass takes the layers out of the world once it has used them; inserting them again is
    // what asks for another run.
    EXPECT_FALSE(t.w.has_resource<AlbedoThumbs>());
    ASSERT_TRUE(t.w.has_resource<ItemThumbs>());
    // This is a copy, since the ItemThumbs it comes from is replaced by the second run.
    const auto first = t.w.resource<ItemThumbs>().cubes[blocks::STONE];
    // The layers are identical to the first set, so a changed image index can only come from a new
    // run, not from different input.
    t.w.insert_resource(flat_layers(16, 47));
    t.step();
    EXPECT_NE(t.w.resource<ItemThumbs>().cubes[blocks::STONE], first);  // rebuilt, replaced
}

// Every picture of the pass carries its whole chain: 256 x 256 pictures nine levels, the 16 x 16
// swatches five; with a loader the four tool rows come first, a clear pixel each until its file is
// in, and their files are asked for.
TEST(ShellThumbnails, MipChainsAndToolRowsWithTheLoader) {
    ui_toolkit::UiImages images;
    // The root does not have to exist: the loader is never polled here, and only the paths asked
    // of it are looked at.
    renderer::loader::AssetLoader loader("/nonexistent-asset-root");
    PendingPictures pending;
    const ItemThumbs t = build_item_thumbnails(flat_layers(16, 47), images, &loader, &pending);
    // level_offsets gives one start per level plus the end of the data, hence the minus one. An
    // empty optional counts as 0 levels, so a missing picture fails its check without being
    // dereferenced.
    const auto levels = [&](std::optional<std::uint32_t> i) {
        return i ? ui_toolkit::level_offsets(images.images[*i]).size() - 1 : 0u;
    };
    EXPECT_EQ(levels(t.cubes[blocks::STONE]), 9u);
    EXPECT_EQ(levels(t.cubes[blocks::TORCH]), 9u);
    EXPECT_EQ(levels(t.swatches[blocks::STONE]), 5u);
    EXPECT_EQ(levels(t.objects[3].image), 9u);
    ASSERT_EQ(t.tools.size(), 4u);
    ASSERT_EQ(pending.pictures.size(), 4u);
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(t.tools[k].tool, k);
        // The pending entry carries the same image index as the tool row, which is how a loaded
        // file later finds the picture it replaces.
        EXPECT_EQ(pending.pictures[k].image, t.tools[k].image);
        EXPECT_EQ(*loader.path(pending.pictures[k].file), TOOL_PICTURES[k]);
        const auto& clear = images.images[t.tools[k].image];
        EXPECT_EQ(clear.rgba, std::vector<std::uint8_t>(4, 0)) << "nothing shows until the file is in";
    }
    EXPECT_EQ(TOOL_PICTURES[0], "ui/items/igniter.png");
    EXPECT_EQ(TOOL_PICTURES[3], "ui/items/water.png");
    const ItemThumbs without = build_item_thumbnails(flat_layers(16, 47), images);
    EXPECT_TRUE(without.tools.empty()) << "no loader, no tool rows";
}

// The pictures go in place as their files load, each with its chain, and the list goes once it
// is empty; one whose file does not load stays listed.
TEST(ShellThumbnails, FinishPicturesPutsLoadedFilesInPlace) {
    const std::filesystem::path root = test_scratch::own_folder(TZN_TEST_SCRATCH, "tool-pictures");
    std::filesystem::create_directories(root / "ui" / "items");
    // The folder may still hold files of an earlier run, and a leftover wrecking ball would load
    // and spoil the failing case.
    for (const char* name : {"igniter.png", "cannon.png", "wrecking_ball.png"}) std::filesystem::remove(root / "ui" / "items" / name);
    // The two sizes pick the two outcomes: 64 x 64 can be halved down to one pixel, 48 x 32 is
    // neither square nor a power of two.
    renderer::image::Rgba8Image square{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)};
    renderer::image::Rgba8Image wide{48, 32, std::vector<std::uint8_t>(48 * 32 * 4, 90)};
    ASSERT_TRUE(renderer::image::save_png(root / "ui" / "items" / "igniter.png", square));
    ASSERT_TRUE(renderer::image::save_png(root / "ui" / "items" / "cannon.png", wide));
    ASSERT_TRUE(renderer::image::save_png(root / "ui" / "items" / "water.png", square));
    // No wrecking ball: it never loads.

    engine::World w;
    w.insert_resource(ui_toolkit::UiImages{});
    w.insert_resource(renderer::loader::AssetLoader(root));
    PendingPictures pending;
    const ItemThumbs t = build_item_thumbnails(flat_layers(16, 47), w.resource_mut<ui_toolkit::UiImages>(),
                                               &w.resource_mut<renderer::loader::AssetLoader>(), &pending);
    w.insert_resource(std::move(pending));
    // Read before the files go in, to compare with the version afterwards.
    const std::uint64_t before = w.resource<ui_toolkit::UiImages>().images[t.tools[0].image].version;
    engine::TaskPools pools = engine::TaskPools::create({1, 1, 1});
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // Settled means that no file is still loading, not that all have loaded: the missing one ends
    // in another state, and waiting for it to succeed would run into the deadline.
    const auto settled = [&] {
        auto& loader = w.resource_mut<renderer::loader::AssetLoader>();
        loader.poll(pools.io);
        for (const auto& p : w.resource<PendingPictures>().pictures)
            if (loader.state(p.file) == renderer::loader::LoadState::Loading) return false;
        return true;
    };
    while (!settled()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the four tool pictures' loads to end";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    finish_pictures(w);
    // Commands are applied before the checks, so a queued removal of the list would show below.
    w.apply_commands();
    const auto& images = w.resource<ui_toolkit::UiImages>().images;
    const auto& igniter = images[t.tools[0].image];
    EXPECT_EQ(igniter.width, 64u);
    // The sides run 64, 32, 16, 8, 4, 2, 1, and the eighth offset is the end of the data.
    EXPECT_EQ(ui_toolkit::level_offsets(igniter).size(), 8u) << "seven levels";
    EXPECT_GT(igniter.version, before) << "the pass uploads it again";
    // The buffer ends exactly where the last level does: 5461 pixels, or 21844 bytes.
    EXPECT_EQ(ui_toolkit::level_offsets(igniter).back(), igniter.rgba.size());
    const auto& cannon = images[t.tools[1].image];
    EXPECT_EQ(cannon.width, 48u);
    EXPECT_EQ(ui_toolkit::level_offsets(cannon).size(), 2u) << "not a square of a power of two: shown as it is";
    EXPECT_EQ(images[t.tools[2].image].width, 1u) << "the missing file's tile stays clear";
    ASSERT_TRUE(w.has_resource<PendingPictures>());
    ASSERT_EQ(w.resource<PendingPictures>().pictures.size(), 1u);
    EXPECT_EQ(w.resource<PendingPictures>().pictures[0].image, t.tools[2].image);

    // Emptied by hand, as the missing file would otherwise keep its entry listed.
    w.resource_mut<PendingPictures>().pictures.clear();
    finish_pictures(w);
    w.apply_commands();
    EXPECT_FALSE(w.has_resource<PendingPictures>()) << "an empty list goes";
}

// The generated tool pictures load through the loader's PNG reader and take full chains.
TEST(ShellThumbnails, TheGeneratedToolPicturesTakeFullMipChains) {
    for (const std::string_view file : TOOL_PICTURES) {
        auto doc = renderer::loader::read_document(std::filesystem::path(TZN_ASSET_ROOT_DIR) / file);
        ASSERT_TRUE(doc) << file << ": " << doc.error().message;
        ASSERT_EQ((*doc)->images.size(), 1u) << file;
        // A copy, because add_mip_chain changes the image it is given.
        renderer::loader::ImageData image = (*doc)->images[0];
        EXPECT_TRUE(image.srgb) << file;
        ASSERT_TRUE(renderer::loader::add_mip_chain(image, renderer::loader::MipRole::Colour)) << file << " " << image.width << " x " << image.height;
        // A full chain ends at one pixel, so a width of 256 needs nine levels: 1 << 8 is 256. A
        // chain that stops early gives a smaller number.
        EXPECT_EQ(1u << (image.levels - 1), image.width) << file;
    }
}

}  // namespace
}  // namespace client::shell::shell_thumbnails_test
