/*
 * Tests the choice between the baked block materials and decoding the source images, along with
 * the per-layer parameter table and the startup timing line. The fixture builds a private asset
 * root whose block sources are links into the shared root and whose bake files are copies, so a
 * test can damage the index or rearrange the sources there. Each fixture test then runs
 * select_material_arrays on that root and checks the formats, the byte counts and the exact
 * warning or error text. The bake tests need the shared root to hold a usable bake.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/materials/baked.hpp"
#include "client/materials/select.hpp"
#include "test_paths.hpp"

namespace client_materials_select_test {

namespace {

namespace fs = std::filesystem;
using namespace client::materials;

TEST(LayerParams, SwitchCases) {
    const std::size_t stone = 0, planks = 5, granite = *layer_index("granite"), grass = 2;
    // An empty initialiser leaves the switches at their defaults. The table has one row per layer
    // and then an extra row at index LAYER_COUNT, which answers to the switches as well: its last
    // value is 32 here and 0 once they are off below.
    const auto all = layer_param_table({});
    EXPECT_EQ(all[planks][0], 0.6875f);
    EXPECT_EQ(all[stone][0], 0.5f);
    EXPECT_EQ(all[stone][1], 0.8f);  // rock raise
    EXPECT_EQ(all[granite][1], 0.8f);
    EXPECT_EQ(all[grass][1], 0.8f);
    EXPECT_EQ(all[stone][2], 1.0f);
    EXPECT_EQ(all[LAYER_COUNT], (std::array<float, 4>{0, 0, 0, 32}));
    // The flags are integer bits stored in a float. The value is 721120, below 2^24, so the float
    // holds it exactly and an equality check is valid.
    EXPECT_EQ(all[planks][3], static_cast<float>(0xb00c0 | 0x20));

    const auto plain = layer_param_table({.stonefix = false, .farpath = false, .grade = true, .blockvar = false});
    EXPECT_EQ(plain[stone][1], 0.0f);
    EXPECT_EQ(plain[planks][3], 0.0f);
    EXPECT_EQ(plain[stone][3], 3.0f);
    EXPECT_EQ(plain[LAYER_COUNT], (std::array<float, 4>{0, 0, 0, 0}));
    // Only farpath differs from the table above, so the change in the last column is its doing:
    // planks go from 0 to 32 and stone from 3 to 35, the 32 being added to what grade already put
    // there.
    const auto far = layer_param_table({.stonefix = false, .farpath = true, .grade = true, .blockvar = false});
    EXPECT_EQ(far[planks][3], 32.0f);
    EXPECT_EQ(far[stone][3], 35.0f);
}

TEST(MaterialPrepLine, Text) {
    // Durations are in seconds and the line prints milliseconds with one decimal: 0.01234 s
    // becomes 12.3 and 0.51234 s becomes 512.3.
    const MaterialPrepTimes t{std::chrono::duration<double>(0.01234), std::chrono::duration<double>(0.0),
                              std::chrono::duration<double>(0.5), std::chrono::duration<double>(0.51234)};
    // The format stands as the renderer names it, bare.
    for (const std::string format : {"Bc7RgbaUnormSrgb", "Rgba8UnormSrgb"}) {
        // The layer count is not passed in, so the 47 in the expected text comes from the
        // function's side, while the bytes and the format are the caller's.
        EXPECT_EQ(material_prep_line(t, 197146016, format),
                  "startup: material_prep_ms decode=12.3 mip=0.0 build=500.0 total=512.3; texture arrays 47 layers, "
                  "197146016 B, " + format);
    }
}

// A root that borrows the shared root's sources and bake, with its own index.
class BakeChoice : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "bake-choice");
        // Clears what an earlier run left. remove_all deletes a symlink itself and does not follow
        // it, so the shared assets behind the links stay.
        fs::remove_all(root_);
        const fs::path shared = TZN_ASSET_ROOT_DIR;
        fs::create_directories(baked::bake_variant_dir(root_, true));
        fs::create_directory_symlink(shared / "blocks", root_ / "blocks");
        for (const auto& e : fs::directory_iterator(baked::bake_variant_dir(shared, true))) {
            const auto to = baked::bake_variant_dir(root_, true) / e.path().filename();
            if (e.is_directory()) {
                fs::create_directory_symlink(e.path(), to);
            } else {
                // Plain files are copied, not linked, because a test appends to meta.bin; through
                // a link that write would land in the shared bake.
                fs::copy_file(e.path(), to);
            }
        }
    }
    fs::path root_;
};

TEST_F(BakeChoice, BakeWhenUsableSourcesWithOneWarningOtherwise) {
    auto baked = select_material_arrays(root_, {}, true, 4);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_FALSE(baked->bake_warning.has_value());
    EXPECT_EQ(baked->arrays[0].format, "Bc7RgbaUnormSrgb");
    EXPECT_EQ(baked->arrays[1].format, "Bc7RgbaUnorm");
    EXPECT_EQ(baked->byte_count(), 3 * LAYER_COUNT * baked::BC7_CHAIN_BYTES);
    // The baked arrays arrive with their mip levels, so no time is booked for building them.
    EXPECT_EQ(baked->mip_time.count(), 0.0);

    // Without BC support the bake is not tried: no warning.
    auto plain = select_material_arrays(root_, {}, false, 4);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->bake_warning.has_value());
    EXPECT_EQ(plain->arrays[0].format, "Rgba8UnormSrgb");
    // Three arrays, each layer with a full RGBA chain: the levels from 1024 x 1024 down to 1 x 1
    // hold 1398101 texels, and at 4 bytes each that is 5592404.
    EXPECT_EQ(plain->byte_count(), 3 * LAYER_COUNT * 5'592'404u);
    // The bake holds the source path's own values.
    EXPECT_EQ(plain->layer_means, baked->layer_means);
    EXPECT_EQ(plain->thumbs, baked->thumbs);

    const auto index = baked::bake_variant_dir(root_, true) / "meta.bin";
    // The temporary stream closes at the end of this statement, so the extra byte is on disk
    // before the next selection reads the index.
    std::ofstream(index, std::ios::binary | std::ios::app) << 'x';
    auto fallback = select_material_arrays(root_, {}, true, 4);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->bake_warning,
              "startup: block material bake unusable (" + index.string() + ": 1 trailing bytes); decoding the JPEGs");
    EXPECT_EQ(fallback->arrays[0].format, "Rgba8UnormSrgb");
    // After giving up the bake the result must be the same bytes as never having tried it.
    EXPECT_EQ(fallback->arrays[0].data, plain->arrays[0].data);
}

// Sources that fail after the bake was given up: the bake's warning is still told, once, and the
// failure names the missing file. The root's stone folder lacks its albedo, which also makes the
// listing differ from the bake's.
TEST_F(BakeChoice, AnUnusableBakeIsToldEvenWhenTheSourcesThenFail) {
    const fs::path shared = TZN_ASSET_ROOT_DIR;
    // Removes the link only. The loop then builds a real blocks folder in its place, so that one
    // layer inside it can differ from the shared one.
    fs::remove(root_ / "blocks");
    for (const auto& layer : fs::directory_iterator(shared / "blocks")) {
        const fs::path to = root_ / "blocks" / layer.path().filename();
        fs::create_directories(to.parent_path());
        if (layer.path().filename() != "stone") {
            fs::create_directory_symlink(layer.path(), to);
            continue;
        }
        // Stone has to be a real folder with a link per file; a link to the whole folder could not
        // leave out a single file.
        fs::create_directory(to);
        for (const auto& f : fs::directory_iterator(layer.path())) {
            if (f.path().filename() != "albedo.jpg") fs::create_symlink(f.path(), to / f.path().filename());
        }
    }
    // A failed result carries only its error, so the bake's warning has to come through this
    // callback.
    std::vector<std::string> told;
    auto failed = select_material_arrays(root_, {}, true, 4, [&](const std::string& w) { told.push_back(w); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "missing " + (root_ / "blocks" / "stone" / "albedo.jpg").string());
    const auto index = baked::bake_variant_dir(root_, true) / "meta.bin";
    // Comparing the whole vector checks the text and also that the warning came exactly once.
    EXPECT_EQ(told, std::vector<std::string>{"startup: block material bake unusable (" + index.string() +
                                             ": assets/blocks changed since the bake); decoding the JPEGs"});
}

}  // namespace

}  // namespace client_materials_select_test
