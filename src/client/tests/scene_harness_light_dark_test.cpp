// The cave scenes' darkness checks and the night field's lantern-off checks on made-up samples:
// the level-0 statistics and the cave crop predicates at their bounds, each failure line and the
// companion runs they compare with, absent or present.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_darkness.hpp"
#include "client/scene_harness/light_lantern_off.hpp"
#include "client/scene_harness/light_model.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client_scene_harness_light_dark_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using namespace client::scene_harness;

// The folder for the companion captures that tests save as PNG files; the checks look for them
// beside capture_path.
struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// The capture size that paint and Bands are built on. Samples sit on every second pixel, which
// makes the 32 x 32 grid.
constexpr std::uint32_t W = 64, H = 64;

// Colours the 2 x 2 pixels of one half-resolution cell, given its top-left pixel, and leaves alpha
// alone. The pixel must not be in the last row or column; samples sit on even coordinates, so
// theirs never are.
void paint(std::vector<std::uint8_t>& image, std::uint64_t pixel, std::array<std::uint8_t, 3> rgb) {
    for (const std::uint64_t p : {pixel, pixel + 1, pixel + W, pixel + W + 1})
        std::copy(rgb.begin(), rgb.end(), image.begin() + static_cast<std::ptrdiff_t>(4 * p));
}

// The tag is captured by value, so the crop stays valid after this call returns.
LightCrop tagged(std::string name, int tag) {
    return {std::move(name), [tag](const CropSample& s) { return s.cell.x == tag; }};
}

// A 64 x 64 capture of samples on its 32 x 32 grid in four bands of 8 grid rows, told apart by
// their cell's x: 1 and 2 unlit (block and sky light 0), 3 and 4 lit at level 10. Each band's
// crop selects its own x.
struct Bands {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(W * H * 4, 0);
    std::vector<CropSample> samples;
    std::vector<LightCrop> crops;
    // The view the level-0 luma is measured on. It is a separate copy of the image, so a test can
    // change the captured frame and leave this one as it was, or paint both.
    std::shared_ptr<std::vector<std::uint8_t>> bloom_off;
    // There is no such folder, so a check that wants a companion capture reports it as skipped
    // unless the test sets another path.
    fs::path capture_path = "/nowhere/light-cave.png";
    // The lowest level that passes; 11 fails.
    std::uint8_t camera_level = 12;

    // The greys and names go by band from the top. Each band holds 8 x 32 = 256 samples, and
    // together they cover all 1024 cells of the grid.
    Bands(std::array<std::uint8_t, 4> greys, std::array<std::string, 4> names, CropHit kind = CropHit::Block) {
        for (std::uint32_t j = 0; j < H / 2; ++j)
            for (std::uint32_t i = 0; i < W / 2; ++i) {
                const int band = static_cast<int>(j / 8);
                CropSample s;
                // Grid column 3 in row 8 is pixel 16 * 64 + 6 = 1030, the top-left of its 2 x 2
                // block.
                s.pixel = std::uint64_t{2 * j} * W + 2 * i;
                // x carries the tag that crops, keep and nth go by.
                s.cell = {band + 1, 40, static_cast<int>(i)};
                s.normal = {0, 1, 0};
                s.kind = kind;
                s.block = blocks::STONE;
                s.block_light = band < 2 ? 0 : 10;
                // The sky value is set even where it is 0, because a sample without one counts as
                // lit.
                s.sky = std::uint8_t{0};
                samples.push_back(s);
                const std::uint8_t g = greys[static_cast<std::size_t>(band)];
                paint(image, s.pixel, {g, g, g});
            }
        for (int k = 0; k < 4; ++k) crops.push_back(tagged(names[static_cast<std::size_t>(k)], k + 1));
        // Copied after the painting, so both views start out equal.
        bloom_off = std::make_shared<std::vector<std::uint8_t>>(image);
    }
    // Keeps the first `n` samples of band `tag`.
    void keep(int tag, std::size_t n) {
        std::size_t seen = 0;
        // The counter is captured by reference, so it holds even if the algorithm copies the
        // predicate. With n at 0 the band loses all its samples. Painted pixels stay as they are.
        std::erase_if(samples, [&](const CropSample& s) { return s.cell.x == tag && seen++ >= n; });
    }
    CropSample& nth(int tag, std::size_t n) {
        // n goes down only on samples of the band, because the tag is tested first. The band must
        // still hold more than n samples, since the result is dereferenced unchecked.
        return *std::find_if(samples.begin(), samples.end(), [&](const CropSample& s) { return s.cell.x == tag && n-- == 0; });
    }
    LightCheckContext context(std::string_view scene) const {
        LightCheckContext c;
        c.scene = scene;
        c.image = image;
        c.samples = samples;
        c.crops = crops;
        c.capture_path = capture_path;
        c.width = W;
        c.height = H;
        c.camera_block_light = camera_level;
        c.bloom.bloom_off = bloom_off;
        // Both views are the same buffer, so the bloom probe reports 0 of 1024 samples covered by
        // fire cubes.
        c.bloom.cube_free = bloom_off;
        return c;
    }
};

// A cave that passes: two black unlit bands, and a floor and wall at grey 100, well inside their
// bounds.
Bands cave() { return Bands({0, 0, 100, 100}, {"dark-chamber", "sealed-side", "torch-floor-4m", "torch-wall"}); }

TEST(LightDark, LevelStatisticsAndHalfCells) {
    EXPECT_EQ(half_cell_index(0, 64), 0u);
    // Pixel (5, 3) belongs to half cell (2, 1), and a row has 32 of them.
    EXPECT_EQ(half_cell_index(3 * 64 + 5, 64), 32u + 2u);
    EXPECT_EQ(half_cell_index(63 * 64 + 63, 64), 31u * 32u + 31u);
    EXPECT_EQ(half_cell_index(2 * 5 + 4, 5), 2u + 2u) << "an odd width drops its last column";

    struct Case {
        const char* what;
        int rows, cols;  // a bright block of cells at grey 40
        // The size in pixels of the largest bright group, at four pixels a cell: 4 x 4 cells make
        // 64.
        std::uint64_t cluster;
    };
    const Case cases[] = {{"4 x 4 cells", 4, 4, 64}, {"3 x 5 cells", 3, 5, 60}, {"none", 0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(W * H * 4, 0);
        std::vector<std::uint16_t> mask(32 * 32, 0);
        // The first ten grid rows, 320 cells, are marked 1 and are the only ones to be measured.
        for (std::size_t i = 0; i < 32 * 10; ++i) mask[i] = 1;
        mask[32 * 20] = 2;  // not a level-0 cell
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) paint(image, std::uint64_t(2 * (r + 1)) * W + 2 * (k + 3), {40, 40, 40});
        // Paints the cell marked 2 white. Were it measured, the mean would rise well past the
        // expected value.
        paint(image, 2 * 20 * W, {255, 255, 255});
        // A bright cell apart from the block: a group of its own.
        paint(image, std::uint64_t(2 * 8) * W + 2 * 30, {40, 40, 40});
        const LevelStats s = cave_level_samples(image, W, 32, mask);
        EXPECT_EQ(s.samples, 320u) << c.what;
        // Without a block the lone bright cell is the largest group, with its 4 pixels.
        EXPECT_EQ(s.cluster, std::max<std::uint64_t>(c.cluster, 4)) << c.what;
        // For 4 x 4 cells that is 17 bright cells of grey 40 over 320 samples, or 2.125.
        EXPECT_NEAR(s.mean * 255.0, 40.0 * (c.rows * c.cols + 1) / 320.0, 1e-9) << c.what;
    }
}

TEST(LightDark, CaveCropPredicates) {
    const glm::vec3 point(-2635.0f, 120.0f, -662.0f);
    // Builds a sample from the cell in front of its face. The block's own cell is one step back
    // along the normal, so cell plus normal gives the front again.
    const auto at = [](glm::ivec3 front, CropHit kind = CropHit::Block, std::uint16_t block = blocks::STONE,
                       std::uint8_t level = 5, std::uint64_t pixel = 0) {
        CropSample s;
        s.cell = front - glm::ivec3(0, 1, 0);
        s.normal = {0, 1, 0};
        s.kind = kind;
        s.block = block;
        s.block_light = level;
        s.pixel = pixel;
        return s;
    };
    // Both limits are inclusive. Four blocks from the point still counts as near and five does
    // not; 20 blocks counts as deep and 19 does not.
    const NearOpeningSample near{point};
    const DeepSample deep{point};
    EXPECT_TRUE(near(at({-2635, 124, -662})));
    EXPECT_FALSE(near(at({-2635, 125, -662})));
    EXPECT_TRUE(deep(at({-2615, 120, -662})));
    EXPECT_FALSE(deep(at({-2616, 120, -662})));

    // An 8 x 4 capture: half cells 4 x 2; the cell of pixel (6, 2) is 7.
    NearEmitterSample lit{{0, 0, 0, 0, 0, 0, 0, 1.0f}, 8, 0.5f, {{10, 10, 10}}};
    struct Case {
        const char* what;
        CropSample s;
        bool accepted;
    };
    const std::uint64_t p = 2 * 8 + 6;
    // The emitter is at (10, 10, 10). A front at (14, 10, 10) is exactly 4 away and passes, while
    // (14, 11, 10) is the square root of 17, about 4.12, away and fails. Pixel 0 reads half cell
    // 0, whose map value is 0.
    const Case cases[] = {
        {"lit, 4 blocks from the emitter", at({14, 10, 10}, CropHit::Block, blocks::STONE, 5, p), true},
        {"4.1 blocks", at({14, 11, 10}, CropHit::Block, blocks::STONE, 5, p), false},
        {"a lantern's own face", at({11, 10, 10}, CropHit::Block, blocks::LANTERN, 5, p), false},
        {"water whatever its block", at({11, 10, 10}, CropHit::Water, blocks::LANTERN, 5, p), true},
        {"debris whatever its block", at({11, 10, 10}, CropHit::Debris, blocks::TORCH, 5, p), true},
        {"unlit", at({11, 10, 10}, CropHit::Block, blocks::STONE, 0, p), false},
        {"a map value at the threshold", at({11, 10, 10}, CropHit::Block, blocks::STONE, 5, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(lit(c.s), c.accepted) << c.what;
    NearEmitterSample equal = lit;
    equal.values[7] = 0.5f;
    // The map value has to be strictly above the threshold.
    EXPECT_FALSE(equal(cases[0].s)) << "equal to the threshold";
    equal.values[7] = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordered comparison, so the predicate must accept on greater and not merely
    // refuse on less or equal.
    EXPECT_FALSE(equal(cases[0].s)) << "NaN";
    NearEmitterSample none = lit;
    none.emitters.clear();
    EXPECT_FALSE(none(cases[0].s)) << "no emitters";
}

// Each case starts from a fresh passing cave, changes it and looks for its lines in the joined
// failure text. Several cases sit exactly on a bound, so moving a limit or swapping a strict
// comparison for an inclusive one breaks them.
TEST(LightDark, CaveFailureLines) {
    struct Case {
        const char* what;
        std::string_view scene;
        std::function<void(Bands&)> change;
        // Each entry need only occur somewhere in the failure. An entry that begins with the
        // scene's name also shows that its line comes first.
        std::vector<std::string> failures;  // empty: the scene passes
        bool bloom = false;
    };
    // Paints the nth sample of a band in the captured image and, unless both is false, in the
    // bloom-off view too. Paint in the image alone stands for light that only bloom adds.
    const auto grey = [](Bands& b, int tag, std::size_t n, std::array<std::uint8_t, 3> rgb, bool both = true) {
        paint(b.image, b.nth(tag, n).pixel, rgb);
        if (both) paint(*b.bloom_off, b.nth(tag, n).pixel, rgb);
    };
    const Case cases[] = {
        {"all in bounds", "light-cave", [](Bands&) {}, {}},
        {"floor and wall at 60 and 200, 100 samples", "light-cave",
         [&](Bands& b) {
             // 100 samples are just enough, and 60 and 200 are the ends of the allowed range.
             b.keep(3, 100);
             for (std::size_t i = 0; i < 100; ++i) grey(b, 3, i, {60, 60, 60});
             for (std::size_t i = 0; i < 256; ++i) grey(b, 4, i, {200, 200, 200});
         },
         {}},
        {"99 floor samples, a wall at 69", "light-cave",
         [&](Bands& b) {
             // One sample too few fails the floor although its luma of 100 is in range, and 69 is
             // one under the wall's lower bound.
             b.keep(3, 99);
             for (std::size_t i = 0; i < 256; ++i) grey(b, 4, i, {69, 69, 69});
         },
         {"light-cave: b: torch-lit floor luma 100.0 not in 60..200 (99 samples)",
          "b: torch-lit wall luma 69.0 not in 70..200 (256 samples)"}},
        {"2 of 100 floor samples clipped", "light-cave",
         [&](Bands& b) {
             // 2 of 100 is a share of 0.02, which is still allowed.
             b.keep(3, 100);
             for (std::size_t i = 0; i < 2; ++i) grey(b, 3, i, {250, 90, 90});
         },
         {}},
        {"3 of 100 clipped", "light-cave",
         [&](Bands& b) {
             // The third pixel makes 0.03. One channel at 250 is enough for a pixel to count as
             // clipped.
             b.keep(3, 100);
             for (std::size_t i = 0; i < 3; ++i) grey(b, 3, i, {90, 250, 90});
         },
         {"light-cave: b: 0.0300 of the torch-lit floor clipped"}},
        {"camera at 11", "light-cave", [](Bands& b) { b.camera_level = 11; }, {"light-cave: d: camera block level 11"}},
        {"lit: block light, or no sky value", "light-cave",
         [](Bands& b) {
             // The dark chamber's count of 2 is one sample with block light and one whose sky
             // value is missing. The sealed side's single sample has sky light alone.
             b.nth(1, 0).block_light = 1;
             b.nth(1, 1).sky.reset();
             b.nth(2, 0).sky = std::uint8_t{3};
         },
         {"light-cave: a: dark-chamber: 2 samples with sky or block light", "a: sealed-side: 1 samples with sky or block light"}},
        {"a bright 4 x 4 cells", "light-cave",
         [&](Bands& b) {
             // A band has 32 samples a row, so index 32 * r + k is column k of row r. The 16 cells
             // make 64 pixels, which already fails, while their mean of 20 * 16 / 256 = 1.25 stays
             // within 2.
             for (std::size_t r = 0; r < 4; ++r)
                 for (std::size_t k = 0; k < 4; ++k) grey(b, 1, 32 * r + k, {20, 20, 20});
         },
         {"light-cave: a: dark-chamber on the bloom-off view: level-0 cluster of 64 px brighter than 16/255 (max 64 px)"}},
        {"3 x 5 cells", "light-cave",
         [&](Bands& b) {
             // 15 cells make 60 pixels, just under the limit.
             for (std::size_t r = 0; r < 3; ++r)
                 for (std::size_t k = 0; k < 5; ++k) grey(b, 1, 32 * r + k, {20, 20, 20});
         },
         {}},
        {"a grey sealed side", "light-cave",
         [&](Bands& b) {
             // Grey 3 is too dark to form a cluster above 16, so only the mean catches it.
             for (std::size_t i = 0; i < 256; ++i) grey(b, 2, i, {3, 3, 3});
         },
         {"light-cave: a: sealed-side on the bloom-off view: level-0 mean luma 3.00/255 > 2/255"}},
        {"no sealed-side samples, no dark-chamber crop", "light-cave",
         [](Bands& b) {
             // A crop that selects no samples and a crop that is absent give different lines, and
             // both are reported in one run.
             b.keep(2, 0);
             b.crops.erase(b.crops.begin());
         },
         {"light-cave: a: no dark-chamber crop; a: sealed-side on the bloom-off view: 0 level-0 samples < 100"}},
        {"captured dark chamber at 4 with bloom", "light-cave",
         [&](Bands& b) {
             // Only the captured image is lifted to 4, over its limit of 3. The bloom-off view
             // stays black, so the other dark-chamber checks still pass.
             for (std::size_t i = 0; i < 256; ++i) grey(b, 1, i, {4, 4, 4}, false);
         },
         {"light-cave: a: dark-chamber captured luma 4.00"}, true},
        {"the same without bloom", "light-cave",
         [&](Bands& b) {
             for (std::size_t i = 0; i < 256; ++i) grey(b, 1, i, {4, 4, 4}, false);
         },
         {}},
        {"the same at noon, the flag set", "light-cave-noon",
         [&](Bands& b) {
             // At noon the captured luma is not judged even with the flag set. What fails is the
             // companion capture, which the default path does not have.
             for (std::size_t i = 0; i < 256; ++i) grey(b, 1, i, {4, 4, 4}, false);
         },
         {"light-cave-noon: d SKIPPED: no /nowhere/light-cave.png (capture light-cave into it first)"}, true},
        {"no bloom-off view", "light-cave", [](Bands& b) { b.bloom_off.reset(); },
         {"light-cave: bloom probe: no bloom-off view; d: camera"}},
    };
    for (const Case& c : cases) {
        Bands b = cave();
        c.change(b);
        {
            // The flag is shared by the whole process. The guard's block ends before the checks
            // run, so the lock is not held across them.
            const std::lock_guard hold(bloom_flag().lock);
            bloom_flag().bloom = c.bloom;
        }
        // A second fault, which shows that the camera check still runs and is reported after the
        // bloom probe has failed.
        if (c.what == std::string("no bloom-off view")) b.camera_level = 0;
        std::vector<std::string> info;
        const auto failure = dark_light_checks(b.context(c.scene), info);
        if (c.failures.empty()) {
            EXPECT_FALSE(failure.has_value()) << c.what << ": " << failure.value_or("");
        } else {
            ASSERT_TRUE(failure.has_value()) << c.what;
            for (const std::string& f : c.failures) EXPECT_NE(failure->find(f), std::string::npos) << c.what << ": " << *failure;
        }
        if (c.what == std::string("all in bounds")) {
            // The exact lines of a passing run. Two black bands and two at 100 give the frame mean
            // of 50.00, and each crop has its band's 256 samples.
            const std::vector<std::string> want = {
                "scene light-cave: bloom probe frame mean luma 50.00 captured 50.00 ratio 1.000 (>= 0.9)",
                "scene light-cave: bloom probe fire cubes cover 0 of 1024 samples",
                "scene light-cave: E93 a dark-chamber bloom-off luma 0.00 (<= 2) cluster 0 px (< 64) samples 256 lit 0; "
                "captured luma 0.00 (<= 3: false)",
                "scene light-cave: E93 a sealed-side bloom-off luma 0.00 (<= 2) cluster 0 px (< 64) samples 256 lit 0; "
                "captured luma 0.00 (<= 3: false)",
                "scene light-cave: E93 b floor luma 100.0 samples 256 clipped 0.0000; wall luma 100.0 samples 256",
                "scene light-cave: E93 d camera block level 12 (>= 12)"};
            EXPECT_EQ(info, want);
        }
        if (c.scene == "light-cave-noon") {
            EXPECT_NE(std::find(info.begin(), info.end(),
                                "scene light-cave-noon: E93 d SKIPPED: no /nowhere/light-cave.png (capture light-cave into it first)"),
                      info.end());
            // The two bloom probe lines come first, so index 2 is the dark chamber's line.
            EXPECT_NE(info[2].find("(<= 3: false)"), std::string::npos) << "noon never reads the bloom flag: " << info[2];
        }
    }
    const std::lock_guard hold(bloom_flag().lock);
    // Leaves the shared flag off for the tests that run after this one.
    bloom_flag().bloom = false;
}

// The noon check finds the midnight capture by its file name in the folder of its own capture.
// With the noon floor at 100, a midnight floor of 102 is at the limit of 2 and 103 is over it.
TEST(LightDark, NoonAgainstMidnight) {
    ScratchDir dir;
    struct Case {
        std::uint8_t midnight_floor;
        std::uint32_t size;
        std::string failure;  // empty: passes
    };
    const Case cases[] = {
        {102, W, ""},
        {103, W, "light-cave-noon: d: floor noon 100.0 midnight 103.0"},
        {100, 32, "light-cave-noon: d: " + (dir.path / "light-cave.png").string() + ": [32, 32] != [64, 64]"},
    };
    for (const Case& c : cases) {
        Bands midnight = cave();
        // Only the floor band is changed, so the wall difference stays at 0.0.
        for (const CropSample& s : midnight.samples)
            if (s.cell.x == 3) paint(midnight.image, s.pixel, {c.midnight_floor, c.midnight_floor, c.midnight_floor});
        std::vector<std::uint8_t> pixels = midnight.image;
        // Cuts the data to the size being saved, 32 * 32 * 4 = 4096 bytes in the last case. The
        // picture means nothing then, but the size alone must be refused.
        pixels.resize(std::size_t{c.size} * c.size * 4);
        ASSERT_TRUE(renderer::image::save_png(dir.path / "light-cave.png", {c.size, c.size, pixels}));
        Bands noon = cave();
        noon.capture_path = dir.path / "light-cave-noon.png";
        std::vector<std::string> info;
        const auto failure = dark_light_checks(noon.context("light-cave-noon"), info);
        EXPECT_EQ(failure.value_or(""), c.failure) << int{c.midnight_floor};
        if (c.failure.empty()) {
            // The wall line is the last one written when the comparison passes.
            EXPECT_EQ(info.back(), fmt::format("scene light-cave-noon: E93 d wall noon 100.0 midnight 100.0 difference 0.0 (<= 2; {})",
                                               (dir.path / "light-cave.png").string()));
        }
    }
}

// For any other scene the checks must do nothing at all, which includes writing no info lines.
TEST(LightDark, OnlyTheirScenes) {
    const Bands b = cave();
    std::vector<std::string> info;
    for (const std::string_view scene : {"light-night", "light-cave-leak", "cave"}) {
        EXPECT_FALSE(dark_light_checks(b.context(scene), info).has_value()) << scene;
    }
    EXPECT_TRUE(info.empty());
}

// The capture's camera looks along -z from (0.5, 0.5, 0.5); a 1 x 1 capture's ray is its axis.
TEST(LightLanternOff, SamplesTheBlockHides) {
    struct Case {
        const char* what;
        glm::ivec3 front, block;
        bool kept;
    };
    // A block at z -3 spans -3 to -2, so it stands between the camera and a face at z -6. In the
    // second row the sample's own cell is that block, and its face towards the camera is not
    // hidden. The last two blocks are off the ray or behind its start.
    const Case cases[] = {
        {"behind the block", {0, 0, -6}, {0, 0, -3}, false},
        {"before the block", {0, 0, -2}, {0, 0, -3}, true},
        {"the block behind the camera", {0, 0, -6}, {0, 0, 2}, true},
        {"the ray misses the block", {0, 0, -6}, {3, 0, -3}, true},
    };
    const LightCrop all{"all", [](const CropSample&) { return true; }};
    for (const Case& c : cases) {
        CropSample s;
        // The face looks back at the camera along +z, so the sample's cell is one step beyond its
        // front cell.
        s.cell = c.front - glm::ivec3(0, 0, 1);
        s.normal = {0, 0, 1};
        LightCheckContext ctx;
        ctx.width = ctx.height = 1;
        ctx.camera.translation = {0.5f, 0.5f, 0.5f};
        const std::vector<CropSample> one{s};
        EXPECT_EQ(samples_clear_of_block(one, all, ctx, c.block).size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(LightLanternOff, BladePixels) {
    // Four pixels in a row, all at 100.
    const std::vector<std::uint8_t> free(4 * 4, 100);
    std::vector<std::uint8_t> bladed = free;
    // A difference of 1, even in all three colours, does not make a blade pixel; the 2 in blue
    // alone just below does.
    for (int c = 0; c < 3; ++c) bladed[static_cast<std::size_t>(4 + c)] = 101;  // 1 off in every channel
    bladed[8 + 2] = 98;                                                          // 2 off in blue
    bladed[12] = 255;
    // Pixel 4 is past the end and has to be skipped. Pixel 2 is listed twice and counts twice, so
    // the result is pixels 2, 3 and 2 in that order.
    const std::vector<std::uint64_t> pixels{0, 1, 2, 3, 4, 2};
    const std::vector<double> lumas = blade_pixel_lumas(pixels, bladed, free);
    ASSERT_EQ(lumas.size(), 3u) << "pixel 4 lies past the view";
    // The luma is taken from the bladed view, where blue is 2 lower and weighs 0.0722.
    EXPECT_NEAR(lumas[0] * 255.0, 100.0 - 2.0 * 0.0722, 1e-9);
    EXPECT_NEAR(lumas[1] * 255.0, 100.0 + 155.0 * 0.2126, 1e-9);
    EXPECT_EQ(lumas[2], lumas[0]);
}

// Water in the first 16 grid rows (x 1), grass beside the torch (x 3) and unlit grass (x 4);
// the camera far off the lantern's cell.
Bands night(std::uint8_t water) {
    Bands b({water, water, 0, 0}, {"water-near-lantern", "unused", "grass-near-torch", "grass-unlit"}, CropHit::Water);
    // Replaces the first crop with one that takes both water bands, hence 512 water samples in a
    // full scene.
    b.crops[0] = {"water-near-lantern", [](const CropSample& s) { return s.cell.x <= 2; }};
    b.capture_path = "/nowhere/light-night-nolantern.png";
    return b;
}

// Runs the lantern-off checks against a light-night capture saved beside them, and against a pair
// of views with and without grass blades. Both ratios must reach 1.5.
TEST(LightLanternOff, WaterAndGrassLines) {
    ScratchDir dir;
    struct Case {
        const char* what;
        std::optional<std::uint8_t> lit_water;  // the light-night capture's water; none: not captured
        std::uint8_t water;
        std::size_t water_samples;
        std::uint8_t near_blade, unlit_blade;
        bool blades, grass_crops;
        std::string failure;
    };
    const std::string skipped = "E94 water SKIPPED: no " + (dir.path / "light-night.png").string() +
                                " (capture light-night into it first)";
    // 90 / 60 is exactly 1.5 and passes, while 89 / 60 is 1.48. With 99 samples even a ratio of
    // 3.33 fails. Water that is fully black without the lantern passes, so the zero divisor must
    // not spoil the ratio. The 1024 pixels are 256 samples of four pixels each.
    const Case cases[] = {
        {"ratio 1.5", 90, 60, 512, 200, 100, true, true, ""},
        {"99 water samples", 200, 60, 99, 200, 100, true, true, "light-night-nolantern: E94 water: ratio 3.33 (99 samples)"},
        {"black without the lantern", 200, 0, 100, 200, 100, true, true, ""},
        {"ratio 1.49", 89, 60, 512, 200, 100, true, true, "light-night-nolantern: E94 water: ratio 1.48 (512 samples)"},
        {"light-night not captured", std::nullopt, 60, 512, 200, 100, true, true, "light-night-nolantern: " + skipped},
        {"no blade views", 90, 60, 512, 150, 100, false, true,
         "light-night-nolantern: blade probe: no blade-free and bladed views"},
        {"blades 1.4 x", 90, 60, 512, 140, 100, true, true, "light-night-nolantern: E94 grass: blade ratio 1.40 (1024 and 1024 px)"},
        {"no grass crops", 90, 60, 512, 150, 100, true, false, "light-night-nolantern: E94 grass: blade ratio 0.00 (0 and 0 px)"},
    };
    for (const Case& c : cases) {
        Bands b = night(c.water);
        b.capture_path = dir.path / "light-night-nolantern.png";
        b.camera_level = 0;
        // Splits the wanted number over the two water bands: 512 becomes 256 and 256, and 100
        // becomes 100 and 0.
        b.keep(1, std::min<std::size_t>(c.water_samples, 256));
        b.keep(2, c.water_samples > 256 ? c.water_samples - 256 : 0);
        // Keeps the water crop and the unused one and drops both grass crops.
        if (!c.grass_crops) b.crops.resize(2);
        // Sets the camera far from the lantern cell, looking along -z.
        LightCheckContext ctx = b.context("light-night-nolantern");
        // Samples hidden behind the lantern's cell are left out, so a camera close to it could
        // change the counts expected above.
        ctx.camera.translation = {100.0f, 100.0f, 100.0f};
        // Removes the file saved by the case before, or the case without a light-night capture
        // would still find one.
        fs::remove(dir.path / "light-night.png");
        if (c.lit_water) {
            Bands lit = night(*c.lit_water);
            ASSERT_TRUE(renderer::image::save_png(dir.path / "light-night.png", {W, H, lit.image}));
        }
        BladeViews views;
        if (c.blades) {
            // The blade-free view keeps the grass at 0, so every painted grass pixel differs
            // between the two views and counts as a blade.
            auto free = std::make_shared<std::vector<std::uint8_t>>(b.image);
            auto bladed = std::make_shared<std::vector<std::uint8_t>>(b.image);
            for (const CropSample& s : b.samples) {
                if (s.cell.x == 3) paint(*bladed, s.pixel, {c.near_blade, c.near_blade, c.near_blade});
                if (s.cell.x == 4) paint(*bladed, s.pixel, {c.unlit_blade, c.unlit_blade, c.unlit_blade});
            }
            views = {free, bladed};
        }
        std::vector<std::string> info;
        const auto failure = lantern_off_checks(ctx, views, info);
        EXPECT_EQ(failure.value_or(""), c.failure) << c.what;
        if (c.what == std::string("ratio 1.5")) {
            const std::vector<std::string> want = {
                fmt::format("scene light-night-nolantern: E94 water luma 90.0 with the lantern ({}) 60.0 without ratio 1.50 "
                            "(>= 1.5) samples 512",
                            (dir.path / "light-night.png").string()),
                "scene light-night-nolantern: E94 blades beside the torch luma 200.0 (1024 of 1024 px) unlit 100.0 (1024 of "
                "1024) ratio 2.00 (>= 1.5)"};
            EXPECT_EQ(info, want);
        }
    }
    // A view of another size counts as missing.
    Bands b = night(60);
    std::vector<std::string> info;
    // 16 bytes hold four pixels, not the 64 x 64 of the capture.
    const auto small = std::make_shared<const std::vector<std::uint8_t>>(16, 0);
    const auto failure = lantern_off_checks(b.context("light-night-nolantern"), {small, small}, info);
    ASSERT_TRUE(failure.has_value());
    // Searches and does not compare the whole text, because the default path has no light-night
    // capture and the water check adds its own line.
    EXPECT_NE(failure->find("blade probe: no blade-free and bladed views"), std::string::npos);
}

}  // namespace

}  // namespace client_scene_harness_light_dark_test
