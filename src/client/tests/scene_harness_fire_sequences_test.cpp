/*
 * Builds small synthetic fire plans, frames and images and checks how a 120-frame series is
 * collected, reduced to samples and judged. A store accepts the frames of one generation, a
 * SequencePlan says which pixel, cell or wall group each sample belongs to, and the flame, ember,
 * flicker and torch checks turn the taken sequence into report lines. The helpers pair such a
 * store with a context and a reference image that stands for the view without fire effects. The
 * sway tests also pass a value through files, from a firesway arm's folder to the judged run
 * beside it. Further tests run the fast paths on random or exhaustive input and hold them to a
 * plain calculation, mostly bit for bit, so the order of floating-point additions counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include <fmt/format.h>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_embers.hpp"
#include "client/scene_harness/fire_flame_series_avx2.hpp"
#include "client/scene_harness/fire_flames.hpp"
#include "client/scene_harness/fire_flicker.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scene_harness/fire_torch.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_fire_sequences_test {
namespace {

namespace fs = std::filesystem;
using game::mirror::ClientWorld;

// R - B is 190 here, 105 in BRIGHT and 0 in DARK, far from the flame rule's warmth edge of about
// 40. Tests built on these colours therefore do not depend on how the rule rounds at its limits.
constexpr std::array<std::uint8_t, 3> FLAME{250, 180, 60};  // bright and warm
constexpr std::array<std::uint8_t, 3> BRIGHT{255, 230, 150};
constexpr std::array<std::uint8_t, 3> DARK{20, 20, 20};

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// Two fire cells side by side at y 64, x 0 and 1.
ClientWorld two_fire_cells() {
    ClientWorld world;
    auto chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::AIR);
    voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{0, 0, 0}, voxel_core::blocks::FIRE);
    voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{1, 0, 0}, voxel_core::blocks::FIRE);
    // Chunks are 32 blocks a side, so chunk y 2 starts at world y 64 and the local cells (0, 0, 0)
    // and (1, 0, 0) become the world cells (0, 64, 0) and (1, 64, 0).
    world.insert_chunk({0, 2, 0}, chunk);
    return world;
}

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    // Filling with 255 first leaves every alpha byte opaque, since the loop then writes three
    // bytes of each four.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2];
    return px;
}

FireCheckContext seq_context(std::string_view scene, std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                             FireSequenceStore* store, const fs::path& dir = {}) {
    // The camera is that of fire-night-seq whatever scene name is passed in. A test can thus use
    // another name to see which families react, without the view changing as well.
    const CameraTransform camera = scene_camera(*scene_row_by_name("fire-night-seq")->row, 42);
    FireCheckContext ctx{scene, px, {camera.rotation, camera.translation}, std::nullopt, nullptr, w, h, {0, 0, 1, 0}};
    // Without a folder the capture path stays unset. Tests that look for an arm's files have to
    // pass one, because the arm's folder is found beside the capture's own.
    if (!dir.empty()) ctx.capture_path = dir / (std::string(scene) + ".png");
    ctx.sequences = store;
    return ctx;
}

// A store whose current series holds the frames, as a run leaves it.
FireSequenceStore store_of(std::shared_ptr<const SequencePlan> plan, std::vector<FrameSamples> frames) {
    // The reset comes before the generation is read, because put refuses frames of an older one.
    // Taking the sequence later succeeds only if the caller passed all SEQUENCE_FRAMES frames; a
    // shorter vector leaves a store that reports missing frames.
    FireSequenceStore store;
    store.reset();
    for (std::uint32_t i = 0; i < frames.size(); ++i) store.put(store.generation, i, plan, std::move(frames[i]));
    return store;
}

// Flame pixels 0..n-1 of a plan over a w x 1 strip; frame f lights those for which lit(f, j).
template <class Lit>
std::vector<FrameSamples> flame_frames(std::size_t n, Lit lit) {
    // Each frame holds three bytes per flame pixel, packed in the order of the plan's flame_pixels
    // and without alpha, unlike the four-byte reference image. With n = 4 a frame is 12 bytes long
    // and pixel 2 starts at byte 6.
    std::vector<FrameSamples> frames(SEQUENCE_FRAMES);
    for (std::uint32_t f = 0; f < SEQUENCE_FRAMES; ++f) {
        for (std::size_t j = 0; j < n; ++j) {
            const auto c = lit(f, j) ? FLAME : DARK;
            frames[f].rgb.insert(frames[f].rgb.end(), c.begin(), c.end());
        }
    }
    return frames;
}

// The test follows one store through its life: untouched, reset, filled but for one frame,
// complete, taken, and reset again. The steps build on each other, so their order matters.
TEST(FireSequenceStore, TakesOnlyAWholeSeriesOfItsOwnGeneration) {
    auto plan = std::make_shared<const SequencePlan>();
    FireSequenceStore store;
    EXPECT_EQ(take_fire_sequence(&store).error(), "sequence: 0 of 120 frames came back");
    EXPECT_EQ(take_fire_sequence(nullptr).error(), "sequence: 0 of 120 frames came back");
    store.reset();
    // A reset moves the generation on, so this is the number a frame requested earlier would still
    // carry. Refusing it keeps late frames of an old series out of the new one.
    const std::uint32_t old = store.generation - 1;
    EXPECT_FALSE(store.put(old, 0, plan, {}));  // asked for before the reset
    // Valid indices run from 0 to SEQUENCE_FRAMES - 1, so this one is just past the end and must
    // be refused rather than stored.
    EXPECT_FALSE(store.put(store.generation, SEQUENCE_FRAMES, plan, {}));
    // The loop stops one short and fills slots 0 to 118, which gives the 119 of 120 in the next
    // message.
    for (std::uint32_t i = 0; i + 1 < SEQUENCE_FRAMES; ++i) EXPECT_TRUE(store.put(store.generation, i, plan, {}));
    EXPECT_EQ(take_fire_sequence(&store).error(), "sequence: 119 of 120 frames came back");
    FrameSamples last;
    // The other frames are empty, so this one luma shows after the take that the last slot's
    // content was kept and stands last.
    last.probe_luma = {0.25f};
    ASSERT_TRUE(store.put(store.generation, SEQUENCE_FRAMES - 1, plan, std::move(last)));
    const auto taken = take_fire_sequence(&store);
    ASSERT_TRUE(taken);
    ASSERT_EQ((*taken)->frames.size(), SEQUENCE_FRAMES);
    EXPECT_EQ((*taken)->frames.back().probe_luma, std::vector<float>{0.25f});
    EXPECT_EQ((*taken)->plan, plan);
    // This compares the pointers, not the contents: a second take must hand back the very same
    // sequence, which lets several families judge one capture.
    EXPECT_EQ(*take_fire_sequence(&store), *taken);  // the same sequence again
    EXPECT_FALSE(store.put(store.generation, 3, plan, {}));  // the slots went with it
    // A reset also drops the sequence already taken; without that, a new series could be judged on
    // the frames of the one before.
    store.reset();
    EXPECT_EQ(take_fire_sequence(&store).error(), "sequence: 0 of 120 frames came back");
}

// The step is the counter less 52, held between 0 and 120: count 53 gives 1, 172 gives 120, and
// 400 stays at 120. Any phase before the last, or a record that does not advance, gives 0 however
// high the counter is.
TEST(FireSequenceStore, StepsFromCount53OfTheLastPhaseOfAnAdvancingRecord) {
    struct Case {
        std::uint32_t counter;
        std::uint8_t phase, advance;
        std::uint32_t step;
    };
    const Case cases[] = {{52, 3, 1, 0}, {53, 3, 1, 1}, {172, 3, 1, 120}, {400, 3, 1, 120}, {60, 2, 1, 0}, {60, 3, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(sequence_step(c.counter, c.phase, c.advance), c.step) << c.counter;
}

// The 4 x 2 frame has a flame mask of 2 x 1 entries, one for each 2 x 2 block of pixels. Entry 0
// is set, which rules out pixels 0, 1, 4 and 5 as hot pixels; of the other four, 3 is black and 7
// too pale, so 2 and 6 remain.
TEST(FireSequenceFrames, ReduceKeepsSamplesAndHotPixelsOffTheFlames) {
    // 4 x 2 pixels: the grid entry (0, 0) covers pixels 0, 1, 4, 5 and looks at fire.
    auto plan = std::make_shared<SequencePlan>();
    plan->width = 4;
    plan->height = 2;
    plan->flame_pixels = {0};
    plan->flame_mask = {1, 0};
    // The first group averages pixel 2 and the blackened pixel 3, hence half of pixel 2's luma
    // below. The second has no pixels and must give 0 rather than divide by zero.
    plan->groups = {{{0, 0, 0}, {2, 3}}, {{1, 0, 0}, {}}};
    plan->probe_pixels = {6};
    std::vector<std::uint8_t> px = filled(4, 2, {240, 230, 100});  // hot everywhere
    px[4 * 3] = px[4 * 3 + 1] = px[4 * 3 + 2] = 0;                     // pixel 3 black
    px[4 * 7 + 2] = 200;                                                // pixel 7 not warm enough
    const FrameSamples s = reduce_frame(*plan, px);
    EXPECT_EQ(s.rgb, (std::vector<std::uint8_t>{240, 230, 100}));
    ASSERT_EQ(s.group_luma.size(), 2u);
    EXPECT_DOUBLE_EQ(s.group_luma[0], fire_luma(px.data() + 8) / 2.0);
    EXPECT_EQ(s.group_luma[1], 0.0);
    EXPECT_EQ(s.hot_pixels, (std::vector<std::uint32_t>{2, 6}));

    // A frame of hot pixels only keeps the first 262144.
    plan->width = 1024;
    plan->height = 512;
    // The mask has to be resized along with the frame, as it is indexed by half the width and half
    // the height. All zeros means that no pixel is held back as a flame.
    plan->flame_mask.assign(512 * 256, 0);
    plan->groups.clear();
    plan->probe_pixels.clear();
    const FrameSamples big = reduce_frame(*plan, filled(1024, 512, {240, 230, 100}));
    // The frame has 1024 x 512 = 524288 hot pixels, twice the cap. They are collected in ascending
    // order, so the last one kept is index 262143 and the lower half of the image is dropped.
    ASSERT_EQ(big.hot_pixels.size(), MAX_HOT_PIXELS);
    EXPECT_EQ(big.hot_pixels.back(), MAX_HOT_PIXELS - 1);
}

// The frames are sampled at 0, 12, 24 and so on, and each sample's flame mask is compared with the
// next one's by intersection over union. The result is empty when there is nothing to compare,
// which is a different answer from an overlap of 0.
TEST(FireSequenceFrames, FlameOverlapOfFramesTwelveApart) {
    const std::vector<std::uint8_t> reference = filled(4, 1, DARK);
    auto plan = std::make_shared<SequencePlan>();
    plan->flame_pixels = {0, 1, 2, 3};
    struct Case {
        std::string_view what;
        bool (*lit)(std::uint32_t f, std::size_t j);
        std::optional<double> iou;
    };
    // In the moving case neighbouring samples share pixel 1 out of the union {0, 1, 2}, so each
    // pair gives 1/3. With no flames the union is empty and the ratio has no value.
    const Case cases[] = {
        {"no flames", [](std::uint32_t, std::size_t) { return false; }, std::nullopt},
        {"steady flames", [](std::uint32_t, std::size_t j) { return j < 2; }, 1.0},
        // Pixels {0, 1} and {1, 2} by turns: one of three in both.
        {"moving flames", [](std::uint32_t f, std::size_t j) { return f / 12 % 2 == 0 ? j < 2 : j == 1 || j == 2; }, 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        const FireSequence seq{flame_frames(4, c.lit), plan};
        const auto iou = sequence_flame_iou(seq, reference);
        ASSERT_EQ(iou.has_value(), c.iou.has_value()) << c.what;
        if (iou) {
            EXPECT_DOUBLE_EQ(*iou, *c.iou) << c.what;
        }
    }
    // One sampled frame makes no pair.
    FireSequence one{flame_frames(4, [](std::uint32_t, std::size_t) { return true; }), plan};
    // Of twelve frames only frame 0 is sampled. All its pixels are flames, so an empty result can
    // come only from the missing partner.
    one.frames.resize(12);
    EXPECT_EQ(sequence_flame_iou(one, reference), std::nullopt);
}

TEST(FlameChecks, CellSeriesSumTheFlamesLumaOverTheCellsPixels) {
    // Cell 0 has pixels 0 and 1, cell 1 pixel 2; pixel 1 is a flame in odd frames only, pixel 2
    // is bright and warm but no brighter than the view without fire effects.
    auto plan = std::make_shared<SequencePlan>();
    plan->fire_cells = {{0, 64, 0}, {1, 64, 0}};
    plan->flame_pixels = {0, 1, 2};
    plan->flame_cell_index = {0, 0, 1};
    std::vector<std::uint8_t> reference = filled(3, 1, DARK);
    // Byte 8 is where pixel 2 starts in the four-byte reference. Giving it the flame colour there
    // too means no change from the view without fire, so cell 1's series stays at 0 throughout.
    std::copy(FLAME.begin(), FLAME.end(), reference.begin() + 8);
    const FireSequence seq{flame_frames(3, [](std::uint32_t f, std::size_t j) { return j != 1 || f % 2 == 1; }), plan};
    const auto series = cell_flame_series(seq, reference);
    ASSERT_EQ(series.size(), 2u);
    ASSERT_EQ(series[0].size(), SEQUENCE_FRAMES);
    const double y = fire_luma(FLAME.data());
    // The divisor is the number of pixels the plan gives the cell, not the number alight. In frame
    // 0 one of two pixels burns and the value is half its luma; in frame 1 both do and it is the
    // full luma.
    EXPECT_DOUBLE_EQ(series[0][0], y / 2.0);
    EXPECT_DOUBLE_EQ(series[0][1], (y + y) / 2.0);
    EXPECT_EQ(series[1], std::vector<double>(SEQUENCE_FRAMES, 0.0));
}

// One frame at a time, each cell's flame lumas added pixel by pixel: the sums both paths must
// give bit for bit.
std::vector<std::vector<double>> series_one_frame_at_a_time(const FireSequence& seq, std::span<const std::uint8_t> reference) {
    const SequencePlan& plan = *seq.plan;
    const std::size_t cells = plan.fire_cells.size();
    // The extra last slot collects pixels whose index names no cell. Clamping them into it keeps
    // the writes in bounds, and the slot is left out when the series are built.
    std::vector<double> per_cell(cells + 1, 0.0);
    for (const std::uint16_t c : plan.flame_cell_index) per_cell[std::min<std::size_t>(c, cells)] += 1.0;
    std::vector<std::vector<double>> series(cells);
    for (const FrameSamples& frame : seq.frames) {
        std::vector<double> sums(cells + 1, 0.0);
        // A frame may hold fewer samples than the plan has pixels, so the walk ends with the
        // shorter of the two. Pixels past the cut add nothing, yet they still count in the divisor
        // taken from the plan.
        for (std::size_t j = 0; j < std::min(plan.flame_pixels.size(), frame.rgb.size() / 3); ++j) {
            const std::uint8_t* px = frame.rgb.data() + 3 * j;
            if (is_flame_change(px, reference.data() + std::size_t{plan.flame_pixels[j]} * 4))
                sums[std::min<std::size_t>(plan.flame_cell_index[j], cells)] += fire_luma(px);
        }
        // A cell without pixels gets 0 in every frame, so the series still has one entry per frame
        // and the division by zero is avoided.
        for (std::size_t c = 0; c < cells; ++c) series[c].push_back(per_cell[c] > 0.0 ? sums[c] / per_cell[c] : 0.0);
    }
    return series;
}

TEST(FlameChecks, CellSeriesAreTheSameBitsFourFramesAtATimeAndOneAtATime) {
    // Without AVX2 and FMA the widest path is the one-frame loop too.
    struct Case {
        std::string_view what;
        std::size_t pixels, frames, short_frame_pixels;
    };
    // The second case has 118 frames, which leaves two over after 29 groups of four, and its frame
    // 59 holds 301 of 517 samples. The other cases set the short length to the full one, so
    // nothing is cut.
    const Case cases[] = {
        {"a night fire's worth", 2003, SEQUENCE_FRAMES, 2003},
        {"frames not a multiple of four, one frame cut short", 517, 118, 301},
        {"one wide step", 18, SEQUENCE_FRAMES, 18},
        {"too few pixels for the wide loop", 5, SEQUENCE_FRAMES, 5},
    };
    // A fixed seed gives the same bytes on each run with the same standard library, so a mismatch
    // can be reproduced.
    std::mt19937 rng(7);
    const auto byte = [&](int lo, int hi) { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    // Half the samples flame-like, so every test of the flame mask goes both ways.
    const auto pixel = [&](std::uint8_t* px) {
        const bool flame = byte(0, 1) == 1;
        px[0] = flame ? byte(150, 255) : byte(0, 255);
        px[1] = flame ? byte(90, 255) : byte(0, 255);
        px[2] = flame ? byte(0, 160) : byte(0, 255);
    };
    // Samples on the edges of the tests: grey steps of 29 to 31 from the reference (a step of
    // 30 is exactly 30/255 of luma), lumas about 150/255, R - B about 40.
    const auto edge_pixel = [&](std::uint8_t* px, const std::uint8_t* ref) {
        // Half of these samples test the change from the reference, the other half brightness and
        // warmth. In the second half green is 148 to 152, blue is equal or one less, and red is 39
        // to 41 above blue, so each sample falls just on one side or the other of a limit.
        if (byte(0, 1) == 0) {
            const int step = (byte(0, 1) == 0 ? -1 : 1) * byte(29, 31);
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(ref[c] + step, 0, 255));
        } else {
            px[1] = byte(148, 152);
            px[2] = static_cast<std::uint8_t>(px[1] - byte(0, 1));
            px[0] = static_cast<std::uint8_t>(std::min(255, px[2] + byte(39, 41)));
        }
    };
    for (const Case& c : cases) {
        auto plan = std::make_shared<SequencePlan>();
        for (int i = 0; i < 19; ++i) plan->fire_cells.push_back({i, 64, 0});
        std::vector<std::uint8_t> reference(4 * c.pixels);
        for (std::size_t j = 0; j < c.pixels; ++j) {
            plan->flame_pixels.push_back(static_cast<std::uint32_t>(j));
            pixel(reference.data() + 4 * j);
            // Runs of one cell broken by strays and by pixels that name no cell.
            const std::uint16_t run = static_cast<std::uint16_t>(j / 13 % 19);
            const int roll = byte(0, 19);
            // One pixel in twenty gets index 40, which is past the 19 cells and must be ignored,
            // and one in twenty gets a random cell. The rest form runs of 13 pixels: 0 to 12 in
            // cell 0, 13 to 25 in cell 1, starting over after cell 18.
            plan->flame_cell_index.push_back(roll == 0 ? std::uint16_t{40} : roll == 1 ? std::uint16_t{byte(0, 18)} : run);
        }
        FireSequence seq{std::vector<FrameSamples>(c.frames), plan};
        for (std::size_t f = 0; f < c.frames; ++f) {
            seq.frames[f].rgb.resize(3 * (f == c.frames / 2 ? c.short_frame_pixels : c.pixels));
            for (std::size_t j = 0; j < seq.frames[f].rgb.size(); j += 3) {
                if (byte(0, 2) == 0) {
                    // The offset j counts packed bytes of three a pixel, so j / 3 is the pixel and
                    // four times that its place in the reference: byte 9 is pixel 3, at reference
                    // byte 12.
                    edge_pixel(seq.frames[f].rgb.data() + j, reference.data() + 4 * (j / 3));
                } else {
                    pixel(seq.frames[f].rgb.data() + j);
                }
            }
        }
        const auto want = series_one_frame_at_a_time(seq, reference);
        double total = 0.0;
        for (const auto& s : want) total = std::accumulate(s.begin(), s.end(), total);
        // Without this guard the comparison would also pass if every series were zero, and would
        // prove nothing about the sums.
        ASSERT_GT(total, 0.0) << c.what << ": no flames to add up";
        for (const CellSeriesPath path : {CellSeriesPath::widest, CellSeriesPath::avx2, CellSeriesPath::scalar}) {
            const auto got = cell_flame_series(seq, reference, path);
            ASSERT_EQ(got.size(), want.size()) << c.what;
            for (std::size_t cell = 0; cell < got.size(); ++cell) {
                ASSERT_EQ(got[cell].size(), want[cell].size()) << c.what;
                // Comparing bits instead of values also tells +0 from -0 and leaves no tolerance
                // for a last digit that shifts when additions are done in another order.
                for (std::size_t f = 0; f < got[cell].size(); ++f)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[cell][f]), std::bit_cast<std::uint64_t>(want[cell][f]))
                        << c.what << ", " << (path == CellSeriesPath::scalar ? "one frame at a time" : path == CellSeriesPath::avx2 ? "four at a time" : "widest") << ": cell "
                        << cell << " frame " << f << " " << got[cell][f] << " against " << want[cell][f];
            }
        }
    }
}

// Each wave swings by 0.1 about 0.6, and cell i is shifted by i times the phase step. With a step
// of 0 all cells move alike and each pair correlates at 1; with 2.4 neighbours correlate near cos
// 2.4, about -0.74, and the median falls under the 0.5 limit.
TEST(FlameChecks, DesyncNeedsTenMovingCellsOutOfStep) {
    const auto wave = [](std::size_t cell, double phase_step) {
        std::vector<double> s;
        for (int f = 0; f < 120; ++f) s.push_back(0.6 + 0.1 * std::sin(0.3 * f + phase_step * static_cast<double>(cell)));
        return s;
    };
    struct Case {
        std::string_view what;
        std::size_t moving, flat;
        double phase_step;
        bool failed;
        std::string_view text;
    };
    const Case cases[] = {
        {"nine of twelve", 9, 3, 1.7, true, "9 cell series (flat_series 3) < 10"},
        {"in step", 12, 0, 0.0, true, "median pairwise r over 12 cells (flat_series 0) 1.0000 (max 0.5000)"},
        {"out of step", 12, 1, 2.4, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> series;
        for (std::size_t i = 0; i < c.moving; ++i) series.push_back(wave(i, c.phase_step));
        // A constant series has no variation to correlate, so it is reported as flat and does not
        // count towards the ten cells needed. Nine moving and three flat cells therefore fail
        // although there are twelve in all.
        for (std::size_t i = 0; i < c.flat; ++i) series.emplace_back(120, 0.5);
        const CheckOutcome o = desync_outcome(series);
        EXPECT_EQ(o.failed, c.failed) << c.what << ": " << o.text;
        if (!c.text.empty()) {
            EXPECT_EQ(o.text, c.text);
        }
    }
}

// Two fire regions side by side, each with its wall group; frame f's flames and walls as given.
struct TwoGroups {
    std::shared_ptr<SequencePlan> plan = std::make_shared<SequencePlan>();
    std::vector<std::uint8_t> reference = filled(8, 1, DARK);
    TwoGroups(std::size_t second_group_pixels) {
        // A group's key is its cells' coordinates divided by four and rounded down: cell (0, 64,
        // 0) belongs to key (0, 16, 0) and cell (8, 64, 0) to key (2, 16, 0). The cells and keys
        // here have to agree, or a wall would have no flames of its own to follow.
        plan->fire_cells = {{0, 64, 0}, {8, 64, 0}};
        plan->flame_pixels = {0, 1, 2, 3};
        plan->flame_cell_index = {0, 0, 1, 1};
        // The same pixel index is repeated because only the size of a group matters here; its luma
        // is written straight into the frames. Fifty pixels are enough for a group to be used and
        // 49 are not.
        plan->groups = {{{0, 16, 0}, std::vector<std::uint32_t>(50, 4)}, {{2, 16, 0}, std::vector<std::uint32_t>(second_group_pixels, 5)}};
    }
    // Each group's second flame pixel flares by the group's own rhythm, brightening its mean.
    FireSequence sequence(bool walls_follow) const {
        // Group 0 is lit for two frames of every four, group 1 for three of every six. In each 12
        // frames both are lit in frames 0, 1 and 8, a quarter of the time, which is exactly what
        // independent halves give, so their correlation over 120 frames is 0.
        const auto flare = [](std::uint32_t f, std::size_t g) { return g == 0 ? f % 4 < 2 : f % 6 < 3; };
        std::vector<FrameSamples> frames(SEQUENCE_FRAMES);
        for (std::uint32_t f = 0; f < frames.size(); ++f) {
            for (std::size_t j = 0; j < 4; ++j) {
                const auto c = j % 2 == 0 ? FLAME : flare(f, j / 2) ? BRIGHT : DARK;
                frames[f].rgb.insert(frames[f].rgb.end(), c.begin(), c.end());
            }
            for (std::size_t g = 0; g < 2; ++g) {
                // When the walls do not follow, both light up every fifth frame. Five shares no
                // factor with the flames' periods of four and six, so neither wall correlates with
                // its own flames and the minimum of 0.5 is missed.
                const bool lit = walls_follow ? flare(f, g) : f % 5 == 0;
                frames[f].group_luma.push_back(lit ? 0.4 : 0.3);
            }
        }
        return {std::move(frames), plan};
    }
};

TEST(FlickerChecks, WallsFollowTheirOwnGroupsFlames) {
    struct Case {
        std::string_view what;
        std::size_t second_pixels;
        bool walls_follow;
        bool failed;
        std::string_view text;
    };
    // An empty text means that only the verdict is compared. The others are prefixes, since the
    // figures after them belong to the test's last check.
    const Case cases[] = {
        {"own flames", 50, true, false, "r own/other wall per cluster [1.00/"},
        {"one group too small", 49, true, true, "1 clusters (0 flat) < 2"},
        {"walls out of step", 50, false, true, ""},
    };
    for (const Case& c : cases) {
        const TwoGroups fixture(c.second_pixels);
        const CheckOutcome o = flicker_outcome(fixture.sequence(c.walls_follow), fixture.reference);
        EXPECT_EQ(o.failed, c.failed) << c.what << ": " << o.text;
        if (!c.text.empty()) {
            EXPECT_TRUE(o.text.starts_with(c.text)) << c.what << ": " << o.text;
        }
    }
    // Each group's flares against the other's are out of step: r other is about 0.
    const TwoGroups fixture(50);
    // The end of the line carries the correlation with the other group's flames. The two rhythms
    // being uncorrelated, it must print as 0.00, well under the 0.3 allowed.
    const std::string text = flicker_outcome(fixture.sequence(true), fixture.reference).text;
    EXPECT_TRUE(text.ends_with("0.00] (min 0.5, max 0.3; 0 flat)")) << text;
}

TEST(FlickerChecks, SwayTextReadsBackAndTheBoundIsOneAndAHalfTimesTheArm) {
    // The values cover a plain decimal, one that would normally print with an exponent, one that
    // needs all 17 digits to survive, and one above 1. The text goes through a file and is read
    // back, so it may hold neither exponent nor line break and must give the identical double.
    for (const double v : {0.004, 1e-7, 0.1 + 0.2, 12.5}) {
        const std::string text = sway_text(v);
        EXPECT_EQ(text.find_first_of("eE\n"), std::string::npos) << text;
        EXPECT_EQ(std::stod(text), v) << text;
    }
    EXPECT_EQ(sway_text(0.004), "0.004");
    EXPECT_EQ(sway_text(1e-7), "0.0000001");
    // The bound is the larger of 1/255 and 1.5 times the arm's sway. For an arm of 0.004 that is
    // 0.006, or 1.53/255; for an arm of 0 the floor of 1/255 decides. A NaN compares false with
    // everything, so the outcome has to be written such that it fails.
    EXPECT_TRUE(sway_outcome(1.5 / 255.0, 0.004).failed);  // under 1.53/255
    EXPECT_FALSE(sway_outcome(0.006, 0.004).failed);       // exactly 1.5 times
    EXPECT_TRUE(sway_outcome(0.9 / 255.0, 0.0).failed);    // under 1/255
    EXPECT_TRUE(sway_outcome(std::nan(""), 0.0).failed);
    EXPECT_EQ(sway_outcome(0.006, 0.004).text, "post-shadow sway 1.530/255, firesway arm 1.020/255 (min 1.0/255 and 1.5 x)");
}

// A sequence whose probe pixels sway by turns, in a store.
FireSequenceStore swaying_store(std::size_t probes) {
    auto plan = std::make_shared<SequencePlan>();
    // Only the number of probes matters, so they all name pixel 0. Neighbouring probes swing in
    // opposite directions: with 50 of them each frame averages 0.25, and dividing by that leaves
    // waves of 0.8 and 1.2, a deviation of 0.2 and a sway of 0.2 x 0.25 = 0.05. Were they to move
    // together, the normalisation would cancel the sway.
    plan->probe_pixels.assign(probes, 0);
    std::vector<FrameSamples> frames(SEQUENCE_FRAMES);
    for (std::uint32_t f = 0; f < SEQUENCE_FRAMES; ++f)
        for (std::size_t p = 0; p < probes; ++p) frames[f].probe_luma.push_back((f + p) % 2 == 0 ? 0.2f : 0.3f);
    return store_of(plan, std::move(frames));
}

// A judged run's folder with its firesway arm's beside it, and the arm's context over a swaying sequence.
struct SwayRuns {
    // The folder is declared before the two paths because members are initialised in declaration
    // order and both paths are built from it. The pixels and the store are members too, as the
    // arm's context refers to them and must not outlive them.
    ScratchDir dir;
    fs::path judged, arm;
    std::vector<std::uint8_t> px = filled(8, 1, DARK);
    FireSequenceStore arm_store = swaying_store(50);

    SwayRuns(std::string_view judged_folder, std::string_view arm_folder)
        : judged(dir.path / judged_folder), arm(dir.path / arm_folder) {
        // Both folders have to exist before any check runs, since each run leaves its sway file in
        // its own.
        fs::create_directories(judged);
        fs::create_directories(arm);
    }
    FireCheckContext arm_context() {
        FireCheckContext ctx = seq_context("fire-night-seq", px, 8, 1, &arm_store, arm);
        // Listing firesway as disabled is what marks this context as the arm, whatever its folder
        // is called.
        ctx.disabled = {"firesway"};
        return ctx;
    }
};

TEST(FlickerChecks, SwayFileRoundTripBetweenTheArmAndTheJudgedRun) {
    SwayRuns runs("raster-high", "raster-high-firesway");
    const fs::path &judged = runs.judged, &arm = runs.arm;
    const std::vector<std::uint8_t>& px = runs.px;

    // The arm run writes its own value and is not judged.
    FireSequenceStore& arm_store = runs.arm_store;
    const FireCheckContext arm_ctx = runs.arm_context();
    std::vector<std::string> judged_by;
    CheckSink kept;
    // The empty result means that no family judged the arm, although the same call wrote its sway
    // file, which is read next.
    EXPECT_EQ(run_fire_families(arm_ctx, fire_families(), judged_by, &kept), std::nullopt);
    std::ifstream in(arm / "fire-night-seq.sway");
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // The store can be asked again after the families have taken the sequence, as repeated takes
    // return the same one. The file must hold precisely the text of that sequence's sway, with
    // nothing added.
    EXPECT_EQ(written, sway_text(probe_sway(**take_fire_sequence(&arm_store))));
    EXPECT_GT(std::stod(written), 1.0 / 255.0);

    struct Case {
        std::string_view what;
        std::size_t probes;
        std::string arm_file;  // empty: none
        std::array<std::uint8_t, 4> switches;
        std::string line;  // in the sway line; empty when there is none
    };
    // Blanks around the number are accepted, but 0.00x4 must be refused as a whole: reading just
    // its leading 0.00 would lower the bound to 1/255 unnoticed. Fifty probes are what the message
    // calls 200 px, four pixels a probe, so 49 fall short.
    const Case cases[] = {
        {"no arm file", 50, "", {0, 0, 1, 0}, "SKIPPED: no " + (arm / "fire-night-seq.sway").string()},
        {"arm between blanks", 50, "  0.004 \n", {0, 0, 1, 0}, "E251 sway post-shadow sway"},
        {"arm not a number", 50, "0.00x4", {0, 0, 1, 0}, "FAILED " + (arm / "fire-night-seq.sway").string() + ": not a number"},
        {"49 probe pixels", 49, "0.004", {0, 0, 1, 0}, "E251 sway FAILED post-shadow crop under 200 px"},
        {"not the high preset", 50, "0.004", {0, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        // The arm's file is removed first so that a case without one does not find the file of the
        // arm run or of the case before.
        fs::remove(arm / "fire-night-seq.sway");
        if (!c.arm_file.empty()) std::ofstream(arm / "fire-night-seq.sway") << c.arm_file;
        FireSequenceStore store = swaying_store(c.probes);
        FireCheckContext ctx = seq_context("fire-night-seq", px, 8, 1, &store, judged);
        ctx.switches = c.switches;
        CheckSink sink{"fire-night-seq", {}, {}};
        flicker_checks(ctx, sink);
        std::vector<std::string> sway;
        // The flicker family adds lines of its own besides the sway, so the sway's are picked out
        // by their label.
        for (const CheckLine& l : sink.lines)
            if (l.text.find("E251 sway") != std::string::npos) sway.push_back(l.text);
        if (c.line.empty()) {
            EXPECT_TRUE(sway.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(sway.size(), 1u) << c.what;
        EXPECT_NE(sway[0].find(c.line), std::string::npos) << c.what << ": " << sway[0];
        // The judged run saves its own sway whenever it has enough probes, even if the arm's file
        // is missing or unreadable. The file is then deleted, so that the next case sees only what
        // it wrote itself.
        EXPECT_EQ(fs::exists(judged / "fire-night-seq.sway"), c.probes >= 50) << c.what;
        fs::remove(judged / "fire-night-seq.sway");
    }
}

// make scenes writes into "scenes" and its arms into "scenes-firesway": a folder not named after a
// preset, so the arm is not found to be one by its path and is judged, yet must leave its value.
TEST(FlickerChecks, AnArmInAFolderNotNamedAfterAPresetStillLeavesItsSwayForTheJudgedRun) {
    SwayRuns runs("scenes", "scenes-firesway");
    CheckSink arm_sink{"fire-night-seq", {}, {}};
    flicker_checks(runs.arm_context(), arm_sink);
    ASSERT_TRUE(fs::exists(runs.arm / "fire-night-seq.sway"));
    // An arm must not go looking for an arm of its own, so no folder with the suffix twice may
    // appear.
    EXPECT_FALSE(fs::exists(runs.dir.path / "scenes-firesway-firesway"));

    FireSequenceStore store = swaying_store(50);
    FireCheckContext ctx = seq_context("fire-night-seq", runs.px, 8, 1, &store, runs.judged);
    CheckSink sink{"fire-night-seq", {}, {}};
    flicker_checks(ctx, sink);
    std::string sway;
    for (const CheckLine& l : sink.lines)
        if (l.text.find("E251 sway") != std::string::npos) sway = l.text;
    // The test asks only whether the arm's value was found, not for the verdict. Both stores sway
    // by the same amount, a ratio of 1, which is under the 1.5 needed.
    EXPECT_NE(sway.find("firesway arm"), std::string::npos) << sway;
    EXPECT_EQ(sway.find("SKIPPED"), std::string::npos) << sway;
}

TEST(EmberChecks, SmallHotBlobsClearOfTheFlamesAreSparksAndLowOnesBesideTheFireBounce) {
    // Two fire cells at y 64 seen square on from 5.5 m: the span runs 1 m either side of them.
    const ClientWorld world = two_fire_cells();
    constexpr std::uint32_t W = 64, H = 36;
    const std::vector<std::uint8_t> px = filled(W, H, DARK);
    FireCheckContext ctx = seq_context("fire-night-seq", px, W, H, nullptr);
    // The identity rotation looks along -z, and from z 6 the cells' middle at z 0.5 is 5.5 m away.
    ctx.camera = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f, 65.0f, 6.0f)};
    ctx.world = &world;
    // Gives the index of the pixel that holds a world point by dropping the fractions of its
    // projection. The point has to project, as the result is used without being tested.
    const auto pixel_at = [&](glm::vec3 p) {
        const glm::vec2 at = *project_point(ctx, p);
        return static_cast<std::uint32_t>(at.y) * W + static_cast<std::uint32_t>(at.x);
    };
    auto plan = std::make_shared<SequencePlan>();
    plan->width = W;
    plan->height = H;
    plan->flame_mask.assign(std::size_t{W / 2} * (H / 2), 0);
    plan->flame_pixels = {10 * W + 10};  // a flame in every frame at grid entry (5, 5)
    // In every frame: three one-pixel sparks high up, a 12-pixel blob one grid entry from the
    // flame and a 13-pixel row far from it (neither a spark), and a fourth spark that is low
    // beside the fire in the first `low` frames and high above it after.
    std::vector<std::uint32_t> fixed = {2 * W + 2, 2 * W + 30, 2 * W + 60};
    // Columns 12 to 15 of rows 10 to 12 make 12 pixels. They start at grid column 6, next to the
    // flame's column 5, so it is their closeness and not their size that rules them out.
    for (std::uint32_t y = 10; y < 13; ++y)
        for (std::uint32_t x = 12; x < 16; ++x) fixed.push_back(y * W + x);
    for (std::uint32_t x = 40; x < 53; ++x) fixed.push_back(30 * W + x);
    // The low spark is 0.1 m above y 64, inside the 0.3 m of a bounce, and the high one is 2 m
    // above it. Both are clear of the flames, so the spark count is the same wherever this fourth
    // spark is.
    const std::uint32_t low_spark = pixel_at({4.0f, 64.1f, 0.5f}), high_spark = pixel_at({4.0f, 66.0f, 0.5f});
    // Twenty frames with a low spark just meet the minimum and 19 just miss it, while the mean
    // stays at three fixed sparks plus the moving one, four a frame.
    for (const std::uint32_t low : {20u, 19u}) {
        std::vector<FrameSamples> frames(SEQUENCE_FRAMES);
        for (std::uint32_t f = 0; f < SEQUENCE_FRAMES; ++f) {
            frames[f].rgb.assign(FLAME.begin(), FLAME.end());
            frames[f].hot_pixels = fixed;
            frames[f].hot_pixels.push_back(f < low ? low_spark : high_spark);
            // The moving spark was appended at the end, so the list is sorted again into the
            // ascending order that reduce_frame produces.
            std::sort(frames[f].hot_pixels.begin(), frames[f].hot_pixels.end());
        }
        CheckSink sink{"fire-night-seq", {}, {}};
        ember_lines(ctx, sink, FireSequence{std::move(frames), plan}, px);
        ASSERT_EQ(sink.lines.size(), 2u);
        EXPECT_EQ(sink.lines[0].text, "scene fire-night-seq: E249 blobs mean ember blobs per frame 4.0000 (min 4.0000)");
        const std::string bounce = fmt::format("frames with an ember within 0.3 m over the grass {}.0000 (min 20.0000)", low);
        EXPECT_EQ(sink.lines[1].text, std::string("scene fire-night-seq: E249 bounce ") + (low < 20 ? "FAILED " : "") + bounce);
    }
}

TEST(FireSequenceFamilies, EachActsOnlyOnTheNightSequenceAndFailsWithoutIt) {
    const std::vector<std::uint8_t> px = filled(8, 2, DARK);
    // The names include near misses, one a prefix of the right name and one with a suffix, so
    // matching by part of the name would show. The store is empty, so a family that did not stop
    // at the scene name would report a failed sequence.
    for (const std::string_view scene : {"fire-night", "torch-close-seq", "fire-night-seq-2", "dusk"}) {
        FireSequenceStore store;
        const FireCheckContext ctx = seq_context(scene, px, 8, 2, &store);
        for (const auto family : {ember_checks, flicker_checks}) {
            CheckSink sink{std::string(scene), {}, {}};
            family(ctx, sink);
            EXPECT_TRUE(sink.lines.empty()) << scene;
        }
    }
    FireSequenceStore store;
    const FireCheckContext ctx = seq_context("fire-night-seq", px, 8, 2, &store);
    CheckSink sink{"fire-night-seq", {}, {}};
    flame_checks(ctx, sink);
    ember_checks(ctx, sink);
    flicker_checks(ctx, sink);
    // Each family reports the missing sequence once under its own label instead of judging an
    // empty one, so a capture that brought back no frames cannot pass.
    EXPECT_EQ(sink.failures, (std::vector<std::string>{"E246 motion, desync sequence: 0 of 120 frames came back",
                                                       "E249 embers sequence: 0 of 120 frames came back",
                                                       "E251 flicker sequence: 0 of 120 frames came back"}));
}

TEST(FireSequencePlans, TheTorchPlanLooksAtItsOneCell) {
    // The world holds no chunks, so the torch's cell must come from the scene and not from a
    // search for fire blocks.
    const ClientWorld world;
    const CameraTransform camera = scene_camera(*scene_row_by_name("torch-close-seq")->row, 42);
    const SequencePlan plan = build_sequence_plan("torch-close-seq", {camera.rotation, camera.translation}, 64, 36, world);
    EXPECT_EQ(plan.fire_cells, (std::vector<glm::ivec3>{{0, 66, 0}}));
    EXPECT_FALSE(plan.flame_pixels.empty());
    EXPECT_EQ(plan.flame_cell_index, std::vector<std::uint16_t>(plan.flame_pixels.size(), 0));
    ASSERT_EQ(plan.groups.size(), 2u);
    EXPECT_TRUE(plan.flame_mask.empty());
    // Flame pixels lie at even columns and even rows. In this 64-wide frame index 130 is row 2,
    // column 2 and allowed, while 65 is row 1, column 1 and would give 2.
    for (const std::uint32_t k : plan.flame_pixels) EXPECT_EQ(k % 2 + (k / 64) % 2, 0u) << k;  // the half grid
}

// A torch sequence of four flame pixels and the pane and wall groups, each group's luma per frame
// from its own function.
FireSequenceStore torch_store(std::size_t pane_pixels, std::size_t wall_pixels, double (*pane)(std::uint32_t),
                              double (*wall)(std::uint32_t)) {
    auto plan = std::make_shared<SequencePlan>();
    plan->flame_pixels = {0, 1, 2, 3};
    plan->flame_cell_index.assign(4, 0);
    plan->fire_cells = {{0, 66, 0}};
    // Both groups carry the same key and are told apart by position, the pane first and the wall
    // second. Their pixels repeat one index because only the counts are looked at.
    plan->groups = {{{2, 66, 0}, std::vector<std::uint32_t>(pane_pixels, 4)}, {{2, 66, 0}, std::vector<std::uint32_t>(wall_pixels, 5)}};
    plan->width = 8;
    plan->height = 1;
    // Pixels {0, 1} and {1, 2} by turns, 0.2 s apart: one of three in both.
    std::vector<FrameSamples> frames =
        flame_frames(4, [](std::uint32_t f, std::size_t j) { return f / 12 % 2 == 0 ? j < 2 : j == 1 || j == 2; });
    // The two lumas must follow the order of the plan's groups, or the pane's flicker would be
    // judged as the wall's.
    for (std::uint32_t f = 0; f < frames.size(); ++f) frames[f].group_luma = {pane(f), wall(f)};
    return store_of(plan, std::move(frames));
}

TEST(TorchChecks, TheSequenceFlameMovesThePaneFlickersAndTheWallStaysSteady) {
    const auto steady = [](std::uint32_t) { return 0.5; };
    // A square wave of +-d/255 about 0.5 has a deviation of d/255.
    const auto pane_3 = [](std::uint32_t f) { return 0.5 + (f % 2 == 0 ? 3.0 : -3.0) / 255.0; };
    const auto wall_half = [](std::uint32_t f) { return 0.5 + (f % 2 == 0 ? 0.5 : -0.5) / 255.0; };
    const auto wall_tenth = [](std::uint32_t f) { return 0.5 + (f % 2 == 0 ? 0.1 : -0.1) / 255.0; };
    struct Case {
        std::string_view what;
        std::size_t pane_pixels, wall_pixels;
        double (*pane)(std::uint32_t);
        double (*wall)(std::uint32_t);
        std::string line;
    };
    // A part that passes prints nothing when the other fails, which is why the wavering wall's
    // line has an empty place before its semicolon. Sample counts are judged first, so seven wall
    // pixels end the check before any deviation is given.
    const Case cases[] = {
        {"too few wall samples", 12, 7, pane_3, wall_tenth, "E253 lantern FAILED pane/wall samples [12, 7] < 8"},
        {"a steady pane", 8, 8, steady, steady, "E253 lantern FAILED pane flame luma std /255 0.0000 (min 2.0000)"},
        {"a wavering wall", 8, 8, pane_3, wall_half, "E253 lantern FAILED ; lit wall luma std /255 0.5000 (max 0.3000)"},
        {"a flickering pane by a steady wall", 8, 8, pane_3, wall_tenth,
         "E253 lantern pane flame luma std /255 3.0000 (min 2.0000); lit wall luma std /255 0.1000 (max 0.3000)"},
    };
    const ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    const std::vector<std::uint8_t> px = filled(8, 1, DARK);
    fs::create_directories(dir.path / "raster-high-firefx");
    // This dark image of the firefx arm is the reference the flames are compared with. The motion
    // line needs it and is skipped when it is missing.
    ASSERT_TRUE(renderer::image::save_png(dir.path / "raster-high-firefx" / "torch-close-seq.png", {8, 1, filled(8, 1, DARK)}));
    for (const Case& c : cases) {
        FireSequenceStore store = torch_store(c.pane_pixels, c.wall_pixels, c.pane, c.wall);
        const FireCheckContext ctx = seq_context("torch-close-seq", px, 8, 1, &store, out);
        CheckSink sink{"torch-close-seq", {}, {}};
        torch_checks(ctx, sink);
        ASSERT_EQ(sink.lines.size(), 2u) << c.what;
        // The flames are the same in all four cases, so the motion line does not change: 1/3 is
        // under the limit of 0.7 whatever the pane and wall do.
        EXPECT_EQ(sink.lines[0].text, "scene torch-close-seq: E253 motion torch flame-mask IoU 0.2 s apart 0.3333 (max 0.7000)");
        EXPECT_EQ(sink.lines[1].text, "scene torch-close-seq: " + c.line) << c.what;
    }
}

TEST(TorchChecks, TheSequenceSceneWithoutItsFramesOrItsArm) {
    const std::vector<std::uint8_t> px = filled(8, 1, DARK);
    const ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    FireSequenceStore empty;
    CheckSink none{"torch-close-seq", {}, {}};
    torch_checks(seq_context("torch-close-seq", px, 8, 1, &empty, out), none);
    // Without a sequence there is one failure and nothing about the missing arm, so the frames are
    // asked for before the arm's image.
    EXPECT_EQ(none.failures, (std::vector<std::string>{"E253 sequence sequence: 0 of 120 frames came back"}));
    // Without the firefx arm only the motion is skipped.
    FireSequenceStore store = torch_store(8, 8, [](std::uint32_t f) { return f % 2 == 0 ? 0.6 : 0.4; },
                                          [](std::uint32_t) { return 0.5; });
    CheckSink sink{"torch-close-seq", {}, {}};
    torch_checks(seq_context("torch-close-seq", px, 8, 1, &store, out), sink);
    // A skipped motion is listed among the failures, so a forgotten arm capture does not pass
    // unnoticed. The lantern line needs no reference and is still judged: a pane at 0.6 and 0.4 by
    // turns deviates by 0.1, or 25.5/255.
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_EQ(sink.failures[0], "E253 motion SKIPPED: no " + (dir.path / "raster-high-firefx" / "torch-close-seq.png").string() +
                                    " (capture torch-close-seq with --disable firefx into it first)");
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_NE(sink.lines[1].text.find("E253 lantern pane flame luma std /255 25.5000"), std::string::npos) << sink.lines[1].text;
    std::vector<std::string> judged;
    EXPECT_TRUE(run_fire_families(seq_context("torch-close-seq", px, 8, 1, &store, out), fire_families(), judged).has_value());
    // Run through the whole table of families, the scene is judged by the torch family alone.
    EXPECT_EQ(judged, (std::vector<std::string>{"torch"}));
}

TEST(FireSequenceFamilies, TheWideFlameSumsTakeEveryColoursLumaAndCount) {
    // Every colour once, as 4096 pixels of four frames a call, each pixel its own cell, against a
    // reference no luma is within 30/255 of: each sum is the colour's luma where it is a flame
    // (bright and warm), else +0, and each count is 1 or 0 alike.
    if (!flame_series_detail::avx2_supported()) GTEST_SKIP() << "no AVX2 and FMA";
    // The range starts at pixel 8 instead of 0, so an offset lost in the wide loop would show. The
    // eight pixels before it stay black and lie outside the range.
    constexpr std::size_t HEAD = 8, N = 4096, FRAMES = 4;
    std::vector<std::vector<std::uint8_t>> rgb(FRAMES, std::vector<std::uint8_t>(3 * (HEAD + N) + 4, 0));
    const std::vector<const std::uint8_t*> frames{rgb[0].data(), rgb[1].data(), rgb[2].data(), rgb[3].data()};
    std::vector<std::uint16_t> cell_of(HEAD + N, 0);
    // With one cell to each pixel no two colours are ever added together, and each sum can be
    // compared with a single luma.
    for (std::size_t i = 0; i < N; ++i) cell_of[HEAD + i] = static_cast<std::uint16_t>(i);
    // No luma is below 0, so each is at least 1 away from this reference. The change test then
    // holds for every colour, and brightness and warmth decide alone.
    const std::vector<double> ref(HEAD + N, -1.0);
    std::vector<double> sums(N * FRAMES), counts(N * FRAMES);
    std::size_t differ = 0, flames = 0;
    // Each call takes 4 x 4096 = 16384 colours, so 1024 calls cover all 2^24. Red is in the high
    // byte: in the first call frame 1's pixel 0 is colour 4096, which is red 0, green 16, blue 0.
    for (std::uint32_t first = 0; first < (1u << 24); first += FRAMES * N) {
        for (std::size_t f = 0; f < FRAMES; ++f)
            for (std::size_t i = 0; i < N; ++i) {
                const std::uint32_t c = first + static_cast<std::uint32_t>(f * N + i);
                std::uint8_t* px = rgb[f].data() + 3 * (HEAD + i);
                px[0] = static_cast<std::uint8_t>(c >> 16), px[1] = static_cast<std::uint8_t>(c >> 8), px[2] = static_cast<std::uint8_t>(c);
            }
        // The function adds to what the arrays hold, so both are cleared before each call.
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0.0);
        flame_series_detail::add_flame_sums_avx2(frames, HEAD, HEAD + N, cell_of.data(), ref.data(), sums.data(), FRAMES, counts.data());
        for (std::size_t f = 0; f < FRAMES; ++f)
            for (std::size_t i = 0; i < N; ++i) {
                const std::uint8_t* px = rgb[f].data() + 3 * (HEAD + i);
                const double y = fire_luma(px);
                // The flag is 0 or 1, so luma times flag gives either the luma or +0. Results are
                // laid out by cell and then by frame, at i * FRAMES + f.
                const int flame = flame_change_flag(px, y, -1.0);
                flames += static_cast<std::size_t>(flame);
                differ += std::bit_cast<std::uint64_t>(sums[i * FRAMES + f]) != std::bit_cast<std::uint64_t>(y * flame) ||
                          counts[i * FRAMES + f] != flame;
            }
    }
    EXPECT_EQ(differ, 0u);
    // If no colour counted as a flame, all sums would be 0 on both sides and the comparison above
    // would be empty.
    EXPECT_GT(flames, 0u);
}

TEST(EmberChecks, SparkRaysAreTheOnePixelRaysBitForBit) {
    // Cameras turned every way, pixels anywhere in the frame, counts not a multiple of eight.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> col(0, 1279), row(0, 719);
    const std::vector<std::uint8_t> px(4, 0);
    std::size_t differ = 0;
    for (int c = 0; c < 16; ++c) {
        FireCheckContext ctx = seq_context("fire-night-seq", px, 1280, 720, nullptr);
        // The first camera keeps the identity rotation, whose zeros make the plainest case. The
        // others are random and normalised, since only a unit quaternion is a pure rotation.
        ctx.camera = {glm::normalize(c == 0 ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f) : glm::quat(unit(rng), unit(rng), unit(rng), unit(rng))),
                      glm::vec3(1.0f, 65.0f, 6.0f)};
        std::vector<std::uint32_t> xs, ys;
        // The sixteen rounds ask for 61 to 76 rays, which covers every remainder modulo eight and
        // so each possible length of tail.
        for (int k = 0; k < 61 + c; ++k) xs.push_back(col(rng)), ys.push_back(row(rng));
        const std::vector<glm::vec3> rays = spark_rays(ctx, xs, ys);
        ASSERT_EQ(rays.size(), xs.size());
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const glm::vec3 want = view_ray(ctx, xs[k], ys[k]);
            for (int a = 0; a < 3; ++a) differ += std::bit_cast<std::uint32_t>(rays[k][a]) != std::bit_cast<std::uint32_t>(want[a]);
        }
    }
    EXPECT_EQ(differ, 0u);
}

// Colours about the flame rule's edges: luma about 150/255, R - B about 40, and far from both.
std::array<std::uint8_t, 3> edge_colour(std::mt19937& rng) {
    // The first case spreads over all colours and the second sits on the limits, with red 34 to 46
    // above blue. The third is clearly a flame and the last clearly is not. All sums stay within a
    // byte.
    std::uniform_int_distribution<int> any(0, 255), near(-6, 6), pick(0, 3);
    switch (pick(rng)) {
        case 0: return {static_cast<std::uint8_t>(any(rng)), static_cast<std::uint8_t>(any(rng)), static_cast<std::uint8_t>(any(rng))};
        case 1: {  // luma close to 150/255 with R - B about 40
            const int b = 100 + near(rng), r = b + 40 + near(rng), g = 163 + near(rng);
            return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        }
        case 2: return {static_cast<std::uint8_t>(240 + near(rng)), static_cast<std::uint8_t>(170 + near(rng)), 60};
        default: return {30, 30, 30};
    }
}

TEST(FireSequenceFamilies, FastPathsGiveThePlainWalksBitsOnRandomFrames) {
    struct Case {
        std::string_view what;
        std::uint32_t seed;
        std::size_t short_frames;  // frames whose samples stop early
        std::uint32_t blobs;       // hot blobs a frame
        std::uint32_t width, height;
        // Frames whose flame pixels mostly differ from the view without fire by 30 levels in
        // each channel, give or take one: lumas 30/255 apart, where the rule's rounding decides.
        bool changed_by_30 = false;
        std::size_t probes = 64;
    };
    const Case cases[] = {
        {"whole frames", 1, 0, 30, 64, 36},
        // More probes than the sway takes in one block, and frames with fewer.
        {"some frames cut short", 2, 7, 60, 64, 36, false, 600},
        {"few hot pixels", 3, 3, 4, 64, 36},
        // More flame pixels than the wide sums take in one block of pixels.
        {"many flame pixels", 4, 0, 30, 160, 80},
        {"changes of 30/255 either way", 5, 0, 30, 160, 80, true},
    };
    // Two fire cells at y 64 seen from 5.5 m, as in the ember test above, so that sparks bounce.
    const ClientWorld world = two_fire_cells();
    // The totals run over all cases, so that the end of the test can tell whether any spark or
    // bounce occurred.
    std::size_t sparks = 0, bounces = 0;
    for (const Case& c : cases) {
        const std::uint32_t W = c.width, H = c.height;
        std::mt19937 rng(c.seed);
        std::vector<std::uint8_t> reference(std::size_t{W} * H * 4, 255);
        std::uniform_int_distribution<int> channel(100, 225), one(-1, 1), side(0, 1), chance(0, 3);
        for (std::size_t k = 0; k < reference.size(); k += 4) {
            auto rgb = edge_colour(rng);
            // Warm colours that stay within the bytes 30 levels up or down.
            if (c.changed_by_30) {
                // Red is at least 100, which keeps the upper limit for blue, red - 40, at 60 or
                // more and the range from 30 valid. The reference is then itself at or beyond the
                // warmth limit, leaving brightness and change to decide.
                const int r = channel(rng), g = channel(rng);
                rgb = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                       static_cast<std::uint8_t>(std::uniform_int_distribution<int>(30, r - 40)(rng))};
            }
            std::copy(rgb.begin(), rgb.end(), reference.begin() + static_cast<std::ptrdiff_t>(k));
        }
        auto plan = std::make_shared<SequencePlan>();
        plan->width = W;
        plan->height = H;
        plan->flame_mask.assign(std::size_t{W / 2} * (H / 2), 0);
        // Regions of keys x 0 to 2; cell 4 is past the list; two groups share a key, one is too small.
        plan->fire_cells = {{0, 64, 0}, {3, 64, 1}, {4, 64, 0}, {9, 64, 2}};
        // Four of the five groups have at least 50 pixels, which is why four series are expected
        // below. Leaving out the one with 49 must not shift the series of the group after it.
        plan->groups = {{{0, 16, 0}, std::vector<std::uint32_t>(60, 1)},
                        {{1, 16, 0}, std::vector<std::uint32_t>(50, 2)},
                        {{1, 16, 0}, std::vector<std::uint32_t>(70, 3)},
                        {{2, 16, 0}, std::vector<std::uint32_t>(49, 4)},
                        {{2, 16, 0}, std::vector<std::uint32_t>(80, 5)}};
        std::uniform_int_distribution<int> cell(0, 4), coin(0, 3);
        // The margins hold no flame pixels, which leaves room for hot blobs clear of the flames;
        // without it few blobs could count as sparks.
        for (std::uint32_t y = 8; y < H - 6; ++y)
            for (std::uint32_t x = 10; x < W - 10; ++x) {
                // About a quarter of the pixels are left out, so the flame indices have gaps and
                // cannot be treated as one unbroken block.
                if (coin(rng) == 0) continue;
                plan->flame_pixels.push_back(y * W + x);
                // Runs of one cell with breaks, as rows over several cells give them.
                plan->flame_cell_index.push_back(static_cast<std::uint16_t>(coin(rng) == 0 ? cell(rng) : (x / 12) % 5));
                plan->flame_mask[(y / 2) * (W / 2) + x / 2] = 1;
            }
        plan->probe_pixels.assign(c.probes, 0);
        std::vector<FrameSamples> frames(SEQUENCE_FRAMES);
        std::uniform_int_distribution<std::uint32_t> at(0, W * H + 40), size(1, 5), cut(0, static_cast<std::uint32_t>(plan->flame_pixels.size()));
        for (std::uint32_t f = 0; f < SEQUENCE_FRAMES; ++f) {
            for (std::size_t j = 0; j < plan->flame_pixels.size(); ++j) {
                auto rgb = edge_colour(rng);
                if (c.changed_by_30 && chance(rng) != 0) {
                    const std::uint8_t* was = reference.data() + 4 * std::size_t{plan->flame_pixels[j]};
                    const int by = side(rng) == 0 ? 30 : -30, nudged = chance(rng) % 3;
                    for (int a = 0; a < 3; ++a) rgb[a] = static_cast<std::uint8_t>(was[a] + by + (a == nudged ? one(rng) : 0));
                }
                frames[f].rgb.insert(frames[f].rgb.end(), rgb.begin(), rgb.end());
            }
            // Besides stopping at a random pixel, the frame may end with one or two stray bytes
            // from f % 3. These make no whole pixel and must be ignored alike on all paths.
            if (f < c.short_frames) frames[f].rgb.resize(3 * std::size_t{cut(rng)} + f % 3);
            // Blobs of one to five pixels in a row, some touching, some past the image.
            for (std::uint32_t b = 0; b < c.blobs; ++b) {
                const std::uint32_t start = at(rng), n = size(rng);
                for (std::uint32_t k = start; k < start + n; ++k) frames[f].hot_pixels.push_back(k);
            }
            // Blobs may overlap, so the sorted list can hold an index twice, and it can hold
            // indices beyond the image. The plain and fast counts have to treat both the same way.
            std::sort(frames[f].hot_pixels.begin(), frames[f].hot_pixels.end());
            frames[f].group_luma.assign(plan->groups.size(), 0.0);
            std::uniform_real_distribution<float> luma(0.0f, 1.0f);
            // Short frames carry 40 lumas for a plan of 64 or 600 probes, so the sway has to cope
            // with probes that are missing from some frames.
            frames[f].probe_luma.resize(f < c.short_frames ? 40 : plan->probe_pixels.size());
            for (float& v : frames[f].probe_luma) v = luma(rng);
        }
        const FireSequence sequence{std::move(frames), plan};
        const std::vector<double> ref = flame_reference_luma(*plan, reference);
        // Both ways of getting the reference lumas must agree to the last bit first; otherwise a
        // difference in the series further down could come from here.
        const std::vector<double> wide_ref = flicker_detail::reference_lumas(*plan, reference);
        ASSERT_EQ(wide_ref.size(), ref.size()) << c.what;
        for (std::size_t j = 0; j < ref.size(); ++j)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(wide_ref[j]), std::bit_cast<std::uint64_t>(ref[j])) << c.what << ", pixel " << j;
        // The first value whose bits differ, or nothing.
        const auto difference = [](const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) -> std::string {
            if (a.size() != b.size()) return fmt::format("{} series against {}", a.size(), b.size());
            // The frame loop runs to the longer of the two series, so a series that ends early is
            // reported as a difference rather than compared in part.
            for (std::size_t g = 0; g < a.size(); ++g)
                for (std::size_t f = 0; f < std::max(a[g].size(), b[g].size()); ++f)
                    if (f >= a[g].size() || f >= b[g].size() || std::bit_cast<std::uint64_t>(a[g][f]) != std::bit_cast<std::uint64_t>(b[g][f]))
                        return fmt::format("series {} frame {}", g, f);
            return "";
        };
        const auto plain = group_flame_series(sequence, ref, SeriesPath::Plain);
        ASSERT_EQ(plain.size(), 4u) << c.what;
        for (const SeriesPath path : {SeriesPath::Scalar, SeriesPath::Avx2, SeriesPath::Avx512, SeriesPath::Best}) {
            // A path the machine cannot run is passed over, so on an older processor the test
            // still checks the remaining ones.
            if (!series_path_available(path)) continue;
            EXPECT_EQ(difference(group_flame_series(sequence, ref, path), plain), "") << c.what << ", path " << static_cast<int>(path);
        }
        // The sway as its definition reads: each probe's deviation of the frame-normalised luma.
        double deviations = 0.0, level_sum = 0.0;
        std::vector<double> level;
        for (const FrameSamples& f : sequence.frames) {
            double sum = 0.0;
            for (const float v : f.probe_luma) sum += v;
            // The level is the mean over the probes the frame really has, 40 in a short one, and
            // not over the plan's number.
            level.push_back(sum / static_cast<double>(f.probe_luma.size()));
            level_sum += level.back();
        }
        for (std::size_t p = 0; p < plan->probe_pixels.size(); ++p) {
            std::vector<double> v;
            for (std::size_t f = 0; f < level.size(); ++f) {
                const auto& luma = sequence.frames[f].probe_luma;
                // A probe the frame lacks counts as 0. The floor of 1e-6 keeps a black frame from
                // dividing by zero.
                v.push_back((p < luma.size() ? luma[p] : 0.0) / std::max(level[f], 1e-6));
            }
            deviations += series_deviation(v);
        }
        // The mean deviation is multiplied by the mean level to undo the normalisation in scale.
        // The order of these operations is part of what is tested, as another grouping could
        // change the last bit.
        const double sway = deviations / static_cast<double>(plan->probe_pixels.size()) * (level_sum / static_cast<double>(level.size()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(probe_sway(sequence)), std::bit_cast<std::uint64_t>(sway)) << c.what;
        FireCheckContext ctx = seq_context("fire-night-seq", reference, W, H, nullptr);
        ctx.camera = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f, 65.0f, 6.0f)};
        ctx.world = &world;
        // Both paths get the same context, frames and reference, so the plain walk's counts are
        // the expected ones for the fast path.
        const EmberCounts want = ember_counts(ctx, sequence, reference, EmberPath::Plain);
        const EmberCounts got = ember_counts(ctx, sequence, reference, EmberPath::Fast);
        EXPECT_EQ(got.sparks, want.sparks) << c.what;
        EXPECT_EQ(got.bounce_frames, want.bounce_frames) << c.what;
        sparks += want.sparks, bounces += want.bounce_frames;
    }
    // The frames reach every branch the counts take.
    EXPECT_GT(sparks, 0u);
    EXPECT_GT(bounces, 0u);
}

// The ember family divides pixel indices by the width with a multiply: every quotient must be the
// division's, at each whole multiple and beside it, up to the largest 32-bit index.
TEST(FireSequenceFamilies, TheWidthDividerIsTheDivision) {
    std::mt19937 rng(11);
    for (const std::uint32_t d : {1u, 2u, 3u, 7u, 640u, 1280u, 1281u, 2560u, 65535u, 65536u, 100000u}) {
        const ember_detail::WidthDivider by(d);
        // The last two values are the highest multiple of d in 32 bits and the number before it.
        // For d = 1280 these are 4294967040, with quotient 3355443, and 4294967039, with 3355442:
        // an error in the multiplier is largest there.
        std::vector<std::uint32_t> ks = {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, 0xFFFFFFFFu - 0xFFFFFFFFu % d, 0xFFFFFFFFu - 0xFFFFFFFFu % d - 1};
        std::uniform_int_distribution<std::uint32_t> q(0, 0xFFFFFFFFu / d), any;
        for (int i = 0; i < 20000; ++i) {
            // The quotient is drawn up to 0xFFFFFFFF / d, so the product fits in 32 bits. The
            // neighbours pushed next may wrap round, from 0 to 0xFFFFFFFF for instance, which is
            // defined for unsigned numbers and gives another valid index.
            const std::uint32_t at = q(rng) * d;
            ks.push_back(at), ks.push_back(at - 1), ks.push_back(at + d - 1), ks.push_back(any(rng));
        }
        for (const std::uint32_t k : ks) ASSERT_EQ(by(k), k / d) << k << " / " << d;
    }
}

// The wide sums divide by 255 through a reciprocal split in two; every colour's luma must be the
// division's to the last bit, as the sums of the plain walk add them.
TEST(FireSequenceFamilies, TheWideLumaOfEveryColourIsTheDivisions) {
    std::vector<std::uint8_t> rgb(3 * 65536);
    std::vector<double> lumas(65536);
    std::size_t differ = 0;
    // Each pass fixes red and runs through the 65536 pairs of green and blue, so the 256 passes
    // meet every colour once.
    for (int r = 0; r < 256; ++r) {
        for (std::size_t k = 0; k < 65536; ++k)
            rgb[3 * k] = static_cast<std::uint8_t>(r), rgb[3 * k + 1] = static_cast<std::uint8_t>(k >> 8),
                    rgb[3 * k + 2] = static_cast<std::uint8_t>(k);
        // The call returns false where it cannot run, and the test then ends as skipped in its
        // first pass with nothing compared.
        if (!flicker_detail::wide_lumas(rgb, lumas)) GTEST_SKIP() << "no AVX-512";
        for (std::size_t k = 0; k < 65536; ++k)
            differ += std::bit_cast<std::uint64_t>(lumas[k]) != std::bit_cast<std::uint64_t>(fire_luma(rgb.data() + 3 * k));
    }
    EXPECT_EQ(differ, 0u);
    // A count that is not a multiple of the vector's pixels writes only its own entries.
    std::vector<double> five(6, -1.0);
    // Fifteen bytes are five pixels. The sixth entry starts at -1, a value no luma can have, so a
    // vector written past the end would show.
    ASSERT_TRUE(flicker_detail::wide_lumas(std::span(rgb).first(15), std::span(five).first(5)));
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(five[k], fire_luma(rgb.data() + 3 * k));
    EXPECT_EQ(five[5], -1.0);
}

TEST(FlameChecks, MotionOverlapIsTheMasksOverlapBitForBit) {
    struct Case {
        std::string_view what;
        std::size_t pixels, frames;
        std::size_t short_frame, short_pixels;  // one sampled frame cut short
        int flames_in;                          // about one sample in this many a flame colour
    };
    // Samples are taken every 12 frames, so the cut at frame 48 of the second case falls on one
    // that is used, and its 115 frames give ten samples and nine pairs. The last case has twelve
    // frames and hence a single sample, for which both functions must return nothing.
    const Case cases[] = {
        {"a night fire's worth", 4099, SEQUENCE_FRAMES, 0, 4099, 2},
        {"a sampled frame cut short, partial words", 701, 115, 48, 333, 2},
        {"too few pixels for the wide test", 9, SEQUENCE_FRAMES, 0, 9, 2},
        {"hardly any flames", 1000, SEQUENCE_FRAMES, 0, 1000, 400},
        {"no pair", 300, 12, 0, 300, 2},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        auto plan = std::make_shared<SequencePlan>();
        std::vector<std::uint8_t> reference(4 * c.pixels, 255);
        for (std::size_t j = 0; j < c.pixels; ++j) {
            plan->flame_pixels.push_back(static_cast<std::uint32_t>(j));
            const auto rgb = edge_colour(rng);
            std::copy(rgb.begin(), rgb.end(), reference.begin() + static_cast<std::ptrdiff_t>(4 * j));
        }
        std::uniform_int_distribution<int> roll(0, c.flames_in - 1);
        FireSequence seq{std::vector<FrameSamples>(c.frames), plan};
        for (std::size_t f = 0; f < c.frames; ++f) {
            for (std::size_t j = 0; j < (f == c.short_frame ? c.short_pixels : c.pixels); ++j) {
                // One sample in flames_in draws an edge colour, which may or may not be a flame,
                // and the others are a dark grey that is not. At 400 that is two or three draws in
                // a frame of 1000, so many masks are nearly empty.
                const auto rgb = roll(rng) == 0 ? edge_colour(rng) : std::array<std::uint8_t, 3>{30, 30, 30};
                seq.frames[f].rgb.insert(seq.frames[f].rgb.end(), rgb.begin(), rgb.end());
            }
        }
        const auto want = sequence_flame_iou(seq, reference);
        for (const CellSeriesPath path : {CellSeriesPath::widest, CellSeriesPath::scalar}) {
            const auto got = flame_motion_iou(seq, reference, path);
            // Whether there is a result at all is compared first, because an empty one must not be
            // read for its bits.
            ASSERT_EQ(got.has_value(), want.has_value()) << c.what;
            if (got) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want)) << c.what << ": " << *got << " against " << *want;
            }
        }
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_sequences_test
