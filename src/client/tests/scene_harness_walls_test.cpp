/*
 * Tests the measures and verdicts that judge a capture of the walls scene. The measures run first
 * on synthetic pixels whose greys give results that can be worked out by hand. The later tests
 * build a small block world and a camera view, and wall_samples ties the pixels of that view to
 * block faces. From those samples tinted_capture paints a picture, which walls_checks compares
 * with the capture in a sibling arm folder. The steps of that last comparison keep a fixed order,
 * since the arm file is first absent and then overwritten in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/look_report.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/walls_checks.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_walls_test {
namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using game::mirror::ClientWorld;

// One grey pixel per sample, cell after cell: `cells` holds each cell's grey and sample count.
struct CellImage {
    std::vector<std::uint8_t> pixels;
    std::vector<CellSample> samples;
};
CellImage cell_image(const std::vector<std::pair<std::uint8_t, std::size_t>>& cells) {
    CellImage out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        for (std::size_t i = 0; i < cells[c].second; ++i) {
            // The size is read before the pixel is appended, so size / 4 is the number of the
            // pixel about to be written.
            out.samples.push_back({out.pixels.size() / 4, {0, 0, 0, static_cast<std::int32_t>(c), 0}});
            out.pixels.insert(out.pixels.end(), {cells[c].first, cells[c].first, cells[c].first, 255});
        }
    }
    return out;
}

// With spread the greys climb by 10 from 100, so eleven cells run from 100 to 200; a seventeenth
// cell would pass 255 and wrap in the cast.
std::vector<std::pair<std::uint8_t, std::size_t>> cells_of(std::size_t n, std::size_t samples, bool spread = true) {
    std::vector<std::pair<std::uint8_t, std::size_t>> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::uint8_t>(spread ? 100 + 10 * i : 128), samples);
    return out;
}

TEST(WallCellMeasures, CellTintVariationCountsOnlyFullCells) {
    const double lo = linear_channel(100), hi = linear_channel(200);
    // Twelve cells, half at each grey: the spread is half the gap over the mean.
    auto two_greys = cells_of(12, 16);
    // The mean is (hi + lo) / 2 and every cell lies (hi - lo) / 2 from it, so a deviation taken
    // over all 12 cells gives (hi - lo) / (hi + lo). Dividing by 11 instead would miss the 1e-12
    // tolerance.
    for (std::size_t i = 0; i < 12; ++i) two_greys[i].first = i % 2 == 0 ? 100 : 200;
    auto with_thin = two_greys;
    with_thin.emplace_back(0, 15);  // a black cell with 15 samples would double the spread
    // The rows hold both thresholds from either side: eleven full cells give no value and twelve
    // do, while 16 samples make a cell full and 15 do not. All black has enough cells and samples,
    // but its mean of 0 leaves nothing to divide by.
    const struct {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::size_t>> cells;
        std::optional<double> expected;
    } cases[] = {
        {"eleven full cells", cells_of(11, 100), std::nullopt},
        {"twelve cells of equal grey", cells_of(12, 100, false), 0.0},
        {"two greys", two_greys, (hi - lo) / (hi + lo)},
        {"a thin cell is ignored", with_thin, (hi - lo) / (hi + lo)},
        {"all black", std::vector<std::pair<std::uint8_t, std::size_t>>(12, {0, 20}), std::nullopt},
    };
    for (const auto& c : cases) {
        const CellImage image = cell_image(c.cells);
        const auto got = cell_tint_variation(image.pixels, image.samples);
        // Ends the test when only one side has a value, so the dereferences below never meet an
        // empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.name;
        }
    }
}

TEST(WallCellMeasures, RowMeansNeedThirtyTwoSamplesAndCorrelateRowByRow) {
    // Rows of 40 pixels, row r grey 50 + r; row 0 gets 31 samples, row 1 gets 32.
    constexpr std::uint32_t W = 40, H = 40;
    std::vector<std::uint8_t> px;
    for (std::uint32_t r = 0; r < H; ++r)
        for (std::uint32_t c = 0; c < W; ++c) px.insert(px.end(), {std::uint8_t(50 + r), std::uint8_t(50 + r), std::uint8_t(50 + r), 255});
    std::vector<std::uint64_t> some;
    for (std::uint64_t i = 0; i < 31; ++i) some.push_back(i);
    // Samples are pixel numbers, not byte offsets: W + i covers pixels 40..71, all within row 1.
    for (std::uint64_t i = 0; i < 32; ++i) some.push_back(W + i);
    const auto means = row_luma_means(px, W, some);
    ASSERT_EQ(means.size(), H);
    EXPECT_EQ(means[0], std::nullopt);
    ASSERT_TRUE(means[1]);
    EXPECT_DOUBLE_EQ(*means[1], luminance(linear_channel(51), linear_channel(51), linear_channel(51)));
    EXPECT_EQ(means[2], std::nullopt);
    // The span stops one pixel short of a row, at 156 of 160 bytes, so the result has no entries
    // at all rather than one without a value.
    EXPECT_TRUE(row_luma_means(std::span(px).first(4 * (W - 1)), W, {}).empty());

    std::vector<std::uint64_t> all(std::size_t{W} * H);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto rows = row_luma_means(px, W, all);
    auto flipped = rows;
    std::reverse(flipped.begin(), flipped.end());
    EXPECT_NEAR(*mortar_correlation(rows, rows), 1.0, 1e-12);
    // Reversing the rows makes one profile fall where the other rises. The bound is -0.9 and not
    // -1 because equal grey steps are not equal steps in linear light, so the mirrored profiles
    // are not exact opposites.
    EXPECT_LT(*mortar_correlation(rows, flipped), -0.9);
    // A constant profile has no variance, which leaves the correlation undefined, so no value may
    // come back.
    const std::vector<std::optional<double>> flat(H, 0.5);
    EXPECT_EQ(mortar_correlation(rows, flat), std::nullopt);
    EXPECT_EQ(mortar_correlation(std::span(rows).first(31), rows), std::nullopt);
}

// The flat fixture's grass ground (top at y 65) with the four panels in place.
ClientWorld walls_world() {
    ClientWorld world;
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, blocks::GRASS);
    std::map<voxel_core::ChunkPos, voxel_core::Chunk> chunks;
    // Chunk layer 2 starts at y 64, so local y 0 is world y 64. The four chunks cover x and z from
    // -32 to 31.
    for (const std::int32_t cx : {-1, 0})
        for (const std::int32_t cz : {-1, 0}) chunks.emplace(voxel_core::ChunkPos{cx, 2, cz}, layer);
    for (const LookBlock& b : wall_panel_blocks()) {
        const voxel_core::BlockPos p{b.x, b.y, b.z};
        // Map lookup with at throws for a panel block outside the four chunks, so a panel moved
        // too far stops the test instead of losing blocks silently.
        voxel_core::chunk_set_block(chunks.at(voxel_core::chunk_pos_of(p)), voxel_core::local_pos_of(p), b.block);
    }
    // Runs after the panels are set, because each chunk is moved out of the map here and the map's
    // copies are spent.
    for (auto& [pos, chunk] : chunks) world.insert_chunk(pos, std::make_shared<voxel_core::Chunk>(std::move(chunk)));
    return world;
}

SceneView walls_view(std::uint32_t w, std::uint32_t h) {
    // The lookup is dereferenced directly, so a row named walls has to exist. The capture path is
    // left unset, and a test that needs one fills it in.
    const CameraTransform camera = scene_camera(*scene_row_by_name("walls")->row, 42);
    return {"walls", camera.rotation, camera.translation, w, h};
}

TEST(WallSamples, EachPanelSeesOnlyItsSampledFaces) {
    const ClientWorld world = walls_world();
    const SceneView view = walls_view(320, 180);
    const auto samples = wall_samples(view, world);
    for (std::size_t k = 0; k < WALL_PANELS.size(); ++k) {
        EXPECT_GT(samples[k].size(), 1000u) << WALL_PANELS[k].block;
        for (const CellSample& s : samples[k]) {
            // The first three key entries are the block's position, so this catches ground or a
            // neighbouring panel's block being counted for panel k.
            ASSERT_TRUE(WALL_PANELS[k].sampled.contains({s.key[0], s.key[1], s.key[2]})) << WALL_PANELS[k].block;
            ASSERT_LT(s.pixel, std::uint64_t{320} * 180);
        }
    }
    // Twenty blocks back the panels lie past the ray's 16 blocks.
    SceneView far = view;
    far.eye.z += 20.0f;
    for (const auto& panel : wall_samples(far, world)) EXPECT_TRUE(panel.empty());
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// A capture whose every panel cell has a grey of its own, so that each panel's cells spread.
std::vector<std::uint8_t> tinted_capture(const SceneView& view, const ClientWorld& world) {
    std::vector<std::uint8_t> px(std::size_t{view.width} * view.height * 4, 255);
    for (const auto& panel : wall_samples(view, world)) {
        for (const CellSample& s : panel) {
            // An FNV-style hash over the whole key makes the grey depend on the cell alone, so all
            // pixels of a cell match. The greys fall in 90..149, and unsigned overflow wraps by
            // definition, so every run paints the same picture. Alpha and the pixels outside the
            // panels keep 255.
            std::uint32_t h = 2166136261u;
            for (const std::int32_t v : s.key) h = (h ^ static_cast<std::uint32_t>(v)) * 16777619u;
            const auto grey = static_cast<std::uint8_t>(90 + h % 60);
            px[4 * s.pixel] = px[4 * s.pixel + 1] = px[4 * s.pixel + 2] = grey;
        }
    }
    return px;
}

// Report order is kept, so the tests can index the result by position.
std::vector<std::string> texts(const LookReport& r, LookLevel level) {
    std::vector<std::string> out;
    for (const LookLine& l : r.lines)
        if (l.level == level) out.push_back(l.text);
    return out;
}

TEST(WallsChecks, TheArmDecidesWhatIsJudged) {
    ScratchDir dir;
    const ClientWorld world = walls_world();
    SceneView view = walls_view(960, 540);
    const auto today = tinted_capture(view, world);
    const fs::path judged = dir.path / "raster-high" / "walls.png", arm = dir.path / "raster-high-blockvar" / "walls.png";

    // Not a scene run: each panel's tint only, as a warning; nothing fails.
    LookReport outside;
    // The view's capture path is still empty here, which is what makes this no scene run.
    EXPECT_EQ(walls_checks(today, view, world, outside), std::nullopt);
    ASSERT_EQ(texts(outside, LookLevel::Warning).size(), 4u);
    EXPECT_TRUE(texts(outside, LookLevel::Warning)[0].starts_with(
        "scene walls: E318 bricks rows SKIPPED: no --disable blockvar capture yet (cell_tint_cv 0."))
        << texts(outside, LookLevel::Warning)[0];

    // A judged run without its arm fails naming the arm's capture.
    view.capture = judged;
    // Has to come before anything is saved under the arm's path, since the verdict depends on that
    // file being absent.
    LookReport missing;
    EXPECT_EQ(walls_checks(today, view, world, missing),
              "E318 walls: no " + arm.string() + " (capture walls with --disable blockvar into it first)");

    // The arm run itself logs today's tint of each panel, also in the harness's own folder names.
    for (const fs::path& own : {arm, dir.path / "scenes-blockvar" / "walls.png"}) {
        view.capture = own;
        LookReport arm_run;
        EXPECT_EQ(walls_checks(today, view, world, arm_run), std::nullopt) << own;
        const auto info = texts(arm_run, LookLevel::Info);
        ASSERT_EQ(info.size(), 4u) << own;
        EXPECT_NE(info[3].find("scene walls: E318 planks ("), std::string::npos) << info[3];
        EXPECT_NE(info[3].find(" px) today cell_tint_cv 0."), std::string::npos) << info[3];
    }

    view.capture = judged;
    // The same picture as the arm: the rows correlate fully and the tint sits inside its bound.
    fs::create_directories(arm.parent_path());
    ASSERT_TRUE(renderer::image::save_png(arm, {view.width, view.height, today}));
    LookReport same;
    EXPECT_EQ(walls_checks(today, view, world, same), std::nullopt);
    const auto passed = texts(same, LookLevel::Info);
    // Each of the four panels gives two lines, the correlation and then the tint, so even indexes
    // hold mortar_corr and odd ones cell_tint_cv.
    ASSERT_EQ(passed.size(), 8u);
    EXPECT_NE(passed[0].find(" px) mortar_corr 1.0000 (min 0.9000)"), std::string::npos) << passed[0];
    EXPECT_NE(passed[1].find(" px) cell_tint_cv 0."), std::string::npos) << passed[1];

    // A flat grey arm: no row profile to compare and a bound of 0; panels in table order.
    ASSERT_TRUE(renderer::image::save_png(arm, {view.width, view.height, std::vector<std::uint8_t>(today.size(), 128)}));
    LookReport flat;
    const auto failed = walls_checks(today, view, world, flat);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("E318 walls: bricks mortar_corr ")) << *failed;
    // Each string spans the end of one panel's tint text and the start of the next panel's, which
    // fixes the order. The upper bound follows the arm's own tint, here 0, and so falls below the
    // lower bound of 0.0150: no tint can pass.
    for (const char* next : {" (in 0.0150..=0.0000) today 0.0000; stone_bricks mortar_corr ",
                             " (in 0.0150..=0.0000) today 0.0000; planks mortar_corr "})
        EXPECT_NE(failed->find(next), std::string::npos) << next << " in " << *failed;
    EXPECT_EQ(texts(flat, LookLevel::Error).size(), 8u);

    // An arm of another size fails every panel twice with the reason.
    ASSERT_TRUE(renderer::image::save_png(arm, {8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 0)}));
    LookReport sized;
    const auto wrong = walls_checks(today, view, world, sized);
    // Sizes read [width, height], the arm's first and the judged view's second.
    const std::string reason = arm.string() + ": [8, 4] != [960, 540]";
    EXPECT_EQ(wrong, "E318 walls: bricks mortar_corr: " + reason + "; bricks cell_tint_cv: " + reason +
                         "; stone_bricks mortar_corr: " + reason + "; stone_bricks cell_tint_cv: " + reason +
                         "; cobblestone mortar_corr: " + reason + "; cobblestone cell_tint_cv: " + reason +
                         "; planks mortar_corr: " + reason + "; planks cell_tint_cv: " + reason);
}

TEST(ArmCaptures, TheArmRunIsKnownByItsFolder) {
    // The folder must end in the arm's name with something before it, so blockvar alone and a
    // trailing -2 are both refused. The ending does not decide by itself: low-ao-blockvar has it
    // and is still no arm run for blockvar.
    const struct {
        const char* capture;
        bool arm;
    } cases[] = {
        {"out/raster-high-blockvar/walls.png", true},    {"out/scenes-blockvar/walls.png", true},
        {"out/low-blockvar/walls.png", true},            {"out/raster-high/walls.png", false},
        {"out/raster-high-blockvar-2/walls.png", false}, {"out/low-ao-blockvar/walls.png", false},
        {"out/blockvar/walls.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_arm_capture(c.capture, "walls.png", "blockvar"), c.arm) << c.capture;
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_walls_test
