/*
 * Checks the tools that judge the target-outline scene: finding the pixels where a block's edges
 * show, masking them out, comparing a capture with one taken without the outline, and measuring
 * flicker over a series of frames. Expected values come from a plain slower walk, from pictures
 * painted along the found samples, or from hand-filled records. Samples feed both the width
 * measurement and the mask, so the tests build up from the edge walk to the full report. The frame
 * series lives in one record shared across calls, which the tests that touch it reset, as a
 * leftover series would change the next result.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "base/tests/scratch.hpp"
#include "client/app/window_images.hpp"
#include "client/scene_harness/outline_checks.hpp"
#include "client/scene_harness/outline_frames.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/sky/outline.hpp"
#include "client/ui/fonts.hpp"
#include "client/visuals/scene.hpp"
#include "engine/time.hpp"
#include "client/scene_harness/table.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_outline_test {
namespace {

namespace fs = std::filesystem;
namespace blocks = voxel_core::blocks;
using game::mirror::ClientWorld;

// The unclipped walk: every step from 0 to n, each pixel tested.
std::vector<EdgeStep> every_step(glm::vec2 s0, glm::vec2 s1, std::uint32_t w, std::uint32_t h) {
    std::vector<EdgeStep> out;
    const float dsx = s1.x - s0.x, dsy = s1.y - s0.y, length = std::sqrt(dsx * dsx + dsy * dsy);
    // Steps lie 1 px apart and keep 2 px clear of both ends. A length of 4 gives n = 0 and one
    // step; 3.9 gives -1 and none. The floor at -1 keeps short edges from running the loop.
    const double n = std::floor(std::fmax(length - 4.0f, -1.0f));
    for (double i = 0; i <= n; ++i) {
        const double t = (i + 2.0) / length;
        const double x = std::floor(s0.x + t * dsx), y = std::floor(s0.y + t * dsy);
        // The bounds are tested on the doubles before the cast, because a coordinate of ten
        // million pixels and more has to be dropped, not squeezed into an integer first.
        if (x >= 0 && y >= 0 && x < w && y < h) out.push_back({t, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    return out;
}

TEST(OutlineEdgeWalk, ClippedToTheCaptureBeforeSteppingWithTheSameSteps) {
    const std::uint32_t w = 320, h = 180;
    const struct {
        glm::vec2 s0, s1;
        std::size_t steps;  // inside the capture
    } cases[] = {
        {{10.5f, 10.5f}, {14.5f, 10.5f}, 1},   // exactly 4 px: one step, 2 px from the first end
        {{10.5f, 10.5f}, {14.4f, 10.5f}, 0},   // 3.9 px: none
        {{-50.0f, 90.2f}, {400.0f, 90.7f}, 320},
        {{160.0f, -300.0f}, {161.0f, 500.0f}, 180},
        {{-2.0e7f, -1.0e7f}, {2.0e7f, 1.0e7f}, 0},  // through the capture's corner region, 45 million steps
        {{-1.0e7f, 90.0f}, {3.0e7f, 91.0f}, 320},
        {{500.0f, 20.0f}, {900.0f, 20.0f}, 0},      // wholly outside
    };
    // Each walk is compared step by step with every_step. The rough count in the table is a second
    // check for cases where it is above 0; a 0 there merely skips it.
    for (const auto& c : cases) {
        const EdgeWalk walk = walk_projected_edge(c.s0, c.s1, w, h);
        const auto expected = every_step(c.s0, c.s1, w, h);
        ASSERT_EQ(walk.steps.size(), expected.size()) << c.s0.x << ", " << c.s0.y;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(walk.steps[i].x, expected[i].x);
            EXPECT_EQ(walk.steps[i].y, expected[i].y);
            // t is compared exactly, so the clipped walk has to number its steps from the edge's
            // real start and work in double like every_step; restarting at the clipped end would
            // shift the samples.
            EXPECT_EQ(walk.steps[i].t, expected[i].t);
        }
        if (c.steps > 0) {
            EXPECT_NEAR(static_cast<double>(walk.steps.size()), static_cast<double>(c.steps), 2.0);
        }
        // Bounds the work and not just the result: a walk that tested all 45 million steps of the
        // long edge would return the right samples and still fail here.
        EXPECT_LE(walk.visited, walk.steps.size() + 8) << "only the steps that can land inside are visited";
    }
    // A corner a hair in front of the camera plane projects 2^31 px and more away.
    const EdgeWalk far = walk_projected_edge({160.0f, 90.0f}, {-3.0e12f, 1.0e12f}, w, h);
    EXPECT_LE(far.visited, std::uint64_t{w} + h);
    EXPECT_FALSE(far.steps.empty());
    const EdgeStep& first = far.steps.front();
    // An end projected to infinity has no usable length, so the edge is dropped instead of stepped
    // along.
    EXPECT_TRUE(walk_projected_edge({160.0f, 90.0f}, {-INFINITY, 90.0f}, w, h).steps.empty());
    // The direction is (-3, 1) over the root of 10, so 2 px along is (158.1, 90.6), which floors
    // to (158, 90).
    EXPECT_EQ(first.x, 158);  // 2 px along from (160, 90)
    EXPECT_EQ(first.y, 90);
}

// Builds one air chunk and sets the cells in it. Cells must have coordinates from 0 to 31, since
// set_block is expected to succeed and no other chunk is loaded.
ClientWorld world_with(std::initializer_list<std::pair<voxel_core::BlockPos, voxel_core::BlockId>> cells) {
    ClientWorld world;
    world.insert_chunk({0, 0, 0}, std::make_shared<voxel_core::Chunk>(blocks::AIR));
    std::vector<game::mirror::ChunkEvent> events;
    for (const auto& [p, id] : cells) EXPECT_TRUE(world.set_block(p, id, events));
    return world;
}

TEST(OutlineEdgeSamples, KeepTheSeenEdgesWithTheirStepAndWeight) {
    // Straight at the front face of the block at (4, 4, 4) from 4 blocks away.
    const glm::quat ahead{1.0f, 0.0f, 0.0f, 0.0f};
    // The block's front face is at about z = 5 and the camera looks along -z, so cells (4, 4, 6)
    // and (4, 4, 7) stand right in the line of sight.
    const glm::vec3 eye{4.5f, 4.5f, 9.5f};
    const std::array<std::int32_t, 3> block{4, 4, 4};
    const struct {
        const char* what;
        ClientWorld world;
        bool seen;
    } cases[] = {
        {"nothing between", world_with({{{4, 4, 4}, blocks::STONE}}), true},
        {"fire and a torch between", world_with({{{4, 4, 4}, blocks::STONE}, {{4, 4, 6}, blocks::FIRE}, {{4, 4, 7}, blocks::TORCH}}),
         true},
        {"stone between", world_with({{{4, 4, 4}, blocks::STONE}, {{4, 4, 6}, blocks::STONE}}), false},
    };
    for (const auto& c : cases) {
        // Fire and a torch in the way leave the edges visible, while stone hides them all.
        const auto samples = outline_edge_samples(c.world, ahead, eye, 320, 180, block);
        if (!c.seen) {
            EXPECT_TRUE(samples.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(samples.empty()) << c.what;
        // Only the front face's four edges: the back face is seen through the block itself,
        // and the edges along z project to points.
        std::size_t across_x = 0, across_y = 0;
        for (const OutlineEdgeSample& s : samples) {
            EXPECT_DOUBLE_EQ(s.weight, 1.0) << c.what;
            // dx and dy give the step across the edge, so exactly one of them is 1: dx for an
            // upright edge, dy for a level one. Equal counts of both mean two edges of each sort.
            ASSERT_EQ(s.dx + s.dy, 1) << c.what;
            (s.dx == 1 ? across_x : across_y) += 1;
        }
        EXPECT_EQ(across_x, across_y) << c.what;
        // Each front edge projects 34.8 px long: 31 samples from 2 px in.
        EXPECT_EQ(samples.size(), 4u * 31u) << c.what;
    }
    // A 45-degree edge is weighted by its cosine.
    const glm::quat rolled = glm::angleAxis(glm::radians(45.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // After the roll the four edges run diagonally on the screen, while dx and dy can still step
    // just sideways or down. The weight, cos 45° or about 0.707, turns a width counted that way
    // into the width at right angles to the edge.
    const auto tilted = outline_edge_samples(cases[0].world, rolled, eye, 320, 180, block);
    ASSERT_FALSE(tilted.empty());
    for (const OutlineEdgeSample& s : tilted) EXPECT_NEAR(s.weight, std::sqrt(0.5), 1e-4);
    // The block's near face a hair in front of the camera, its right side in view: the edges
    // towards the near corners project hundreds of millions of pixels long and are walked only
    // where they are inside, along the side face's far half.
    const glm::vec3 at_face{5.3f, 4.5f, std::nextafter(4.5f + 0.502f, 6.0f)};
    // The eye is a single float step in front of the face, so the depth is tiny but not zero. The
    // call must return quickly and still keep its samples inside the picture.
    const auto near = outline_edge_samples(cases[0].world, ahead, at_face, 320, 180, block);
    EXPECT_FALSE(near.empty());
    for (const OutlineEdgeSample& s : near) EXPECT_TRUE(s.x >= 0 && s.x < 320 && s.y >= 0 && s.y < 180);
}

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // Copies the colour over one pixel at a time; the size is computed in size_t so that it
    // doesn't overflow in 32 bits.
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + static_cast<std::ptrdiff_t>(i));
    return px;
}

TEST(OffOutline, MasksTheSquaresAndComparesEveryChannel) {
    const std::uint32_t w = 12, h = 10;
    // A corner sample masks the 5 x 5 pixels inside; a middle one 9 x 9.
    const OutlineEdgeSample corner{0, 0, 1, 0, 1.0}, middle{6, 5, 0, 1, 1.0};
    const auto at_corner = off_outline_mask(std::vector{corner}, w, h);
    // A mask value of 0 leaves a pixel out of the comparison and 1 keeps it. The square reaches 4
    // px each way and is cut at the border, so from (0, 0) columns and rows 0 to 4 remain.
    EXPECT_EQ(std::count(at_corner.begin(), at_corner.end(), 0), 25);
    const auto both = off_outline_mask(std::vector{corner, middle}, w, h);
    // The squares share columns 2..4 of rows 1..4.
    EXPECT_EQ(std::count(both.begin(), both.end(), 0), 25 + 9 * 9 - 3 * 4);

    const auto a = filled(w, h, {100, 100, 100, 255});
    auto b = a;
    // Pixel 119 is (11, 9), while the middle square ends at column 10. Its change of 5 in alpha
    // must be found, which shows that the fourth channel is compared as well.
    b[4 * 119 + 3] = 250;                 // alpha only, in the last pixel: outside both squares
    b[4 * (5 * w + 6)] = 0;               // under the middle square: not compared
    const MaskedDiff d = masked_pixel_diff(a, b, both);
    EXPECT_EQ(d.compared, std::uint64_t(std::count(both.begin(), both.end(), 1)));
    EXPECT_EQ(d.differ, 1u);
    EXPECT_EQ(d.largest, 5);
    // The mean is taken over the compared pixels, here 120 - 94 = 26, and not over the whole
    // picture.
    EXPECT_DOUBLE_EQ(d.mean, 5.0 / static_cast<double>(d.compared));
    // With everything masked there is nothing to average, and the mean has to be 0 rather than a
    // division by zero.
    const MaskedDiff none = masked_pixel_diff(a, b, std::vector<std::uint8_t>(std::size_t{w} * h, 0));
    EXPECT_EQ(none.compared, 0u);
    EXPECT_EQ(none.mean, 0.0);
}

TEST(OffOutline, ExactWithoutTaaAndJudgedByTheArmRepeatWithIt) {
    // The order of the fields is differing pixels, mean, compared pixels, largest difference: 40
    // of 1000 differ, by 30 at most and 0.5 on average.
    const MaskedDiff repeat{40, 0.5, 1000, 30};
    const struct {
        OutlineTaa taa;
        MaskedDiff d;
        std::expected<MaskedDiff, std::string> repeat;
        bool fails;
        std::string line;
    } cases[] = {
        {OutlineTaa::Off, {0, 0.0, 1000, 0}, repeat, false, "scene target-outline: E316 off-outline PASS: 0 of 1000 px differ (max 0)"},
        {OutlineTaa::Off, {1, 0.001, 1000, 1}, repeat, true, "scene target-outline: E316 off-outline FAILED: 1 of 1000 px differ (max 0)"},
        {OutlineTaa::NoCamera, {1, 0.001, 1000, 1}, repeat, true,
         "scene target-outline: E316 off-outline FAILED: 1 of 1000 px differ (max 0)"},
        {OutlineTaa::On, {30, 0.5, 1000, 23}, repeat, false,
         "scene target-outline: E316 off-outline PASS: 30 of 1000 px differ, largest 23/255 (< 24), mean 0.5000/255 "
         "(arm repeat: 40 differ, largest 30/255, mean 0.5000/255)"},
        {OutlineTaa::On, {30, 0.1, 1000, 24}, repeat, true,
         "scene target-outline: E316 off-outline FAILED: 30 of 1000 px differ, largest 24/255 (< 24), mean 0.1000/255 "
         "(arm repeat: 40 differ, largest 30/255, mean 0.5000/255)"},
        {OutlineTaa::On, {30, 0.50001, 1000, 3}, repeat, true,
         "scene target-outline: E316 off-outline FAILED: 30 of 1000 px differ, largest 3/255 (< 24), mean 0.5000/255 "
         "(arm repeat: 40 differ, largest 30/255, mean 0.5000/255)"},
        {OutlineTaa::On, {0, 0.0, 0, 0}, MaskedDiff{}, false,
         "scene target-outline: E316 off-outline PASS: 0 of 0 px differ, largest 0/255 (< 24), mean 0.0000/255 "
         "(arm repeat: 0 differ, largest 0/255, mean 0.0000/255)"},
        {OutlineTaa::On, {0, 0.0, 1000, 0}, std::unexpected(std::string("no x (capture --disable outline into it first)")), true,
         "scene target-outline: E316 off-outline FAILED: no arm repeat to judge TAA by: no x (capture --disable outline into it "
         "first)"},
    };
    for (const auto& c : cases) {
        OutlineReport report;
        off_outline_verdict(c.d, c.taa, c.repeat, report);
        ASSERT_EQ(report.lines.size(), 1u);
        EXPECT_EQ(report.lines[0].text, c.line);
        EXPECT_EQ(report.failures.size(), c.fails ? 1u : 0u) << c.line;
    }
    OutlineReport missing;
    // A missing repeat is both a warning line and a failure, and the reason it was given is
    // carried into the failure text.
    off_outline_verdict({}, OutlineTaa::On, std::unexpected(std::string("why")), missing);
    EXPECT_TRUE(missing.lines[0].warning);
    EXPECT_EQ(missing.failures, std::vector<std::string>{"off-outline: no arm repeat (why)"});
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

TEST(TargetOutlineReport, MeasuresBothTargetsAgainstTheArmAndSaysWhyWhenItCannot) {
    const std::uint32_t w = 640, h = 360;
    const CameraTransform camera = scene_camera(*scene_row_by_name("target-outline")->row, 42);
    SceneView view{"target-outline", camera.rotation, camera.translation, w, h};
    const ClientWorld world;  // nothing loaded: every edge point is seen
    const auto off = filled(w, h, {150, 150, 150, 255});
    // A 3-px dark band across every edge sample, nothing elsewhere.
    auto on = off;
    std::vector<OutlineEdgeSample> all;
    for (const OutlineTarget& t : OUTLINE_TARGETS) {
        // The report needs at least 50 samples for a target, so the painted picture is of use only
        // if both targets reach that here.
        const auto samples = outline_edge_samples(world, view.rotation, view.eye, w, h, t.block);
        ASSERT_GE(samples.size(), 50u) << t.name;
        all.insert(all.end(), samples.begin(), samples.end());
    }
    for (const OutlineEdgeSample& s : all) {
        for (const int j : {-1, 0, 1}) {
            // Signed 64-bit coordinates let a band step over the left or top border become
            // negative and be skipped, instead of wrapping to a large index.
            const std::int64_t x = s.x + j * s.dx, y = s.y + j * s.dy;
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            for (int k = 0; k < 3; ++k) on[4 * (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) + k] = 40;
        }
    }
    // The painted bands reach 1 px from a sample and the mask 4 px, so no painted pixel is
    // compared. That is why the measured case expects 0 differing pixels out of this count.
    const auto mask = off_outline_mask(all, w, h);
    const std::string compared = std::to_string(std::count(mask.begin(), mask.end(), 1));

    const ScratchDir dir;
    const fs::path capture = dir.path / "raster-high" / "target-outline.png";
    // The arm is looked for in the folder named after the capture's own folder with "-outline"
    // added, under the same file name. raster-high has a matching arm, low has one of half the
    // size and medium has none.
    const fs::path arm = dir.path / "raster-high-outline" / "target-outline.png";
    fs::create_directories(arm.parent_path());
    const fs::path small_arm = dir.path / "low-outline" / "target-outline.png";
    fs::create_directories(small_arm.parent_path());
    ASSERT_TRUE(renderer::image::save_png(arm, {w, h, off}));
    ASSERT_TRUE(renderer::image::save_png(small_arm, {w / 2, h / 2, filled(w / 2, h / 2, {150, 150, 150, 255})}));

    // With TAA off the flicker line is a plain n/a, which keeps the expected reports free of a
    // series.
    OutlineSeqRecord no_taa;
    no_taa.taa = OutlineTaa::Off;
    const std::string missing = "no " + (dir.path / "medium-outline" / "target-outline.png").string() +
                                " (capture --disable outline into it first)";
    const std::string wrong_size = small_arm.string() + ": [320, 180] != [640, 360]";
    // "!" in front: a warning; "..." behind: the line begins so.
    const auto e316 = [](std::string s) { return "scene target-outline: E316 " + s; };
    const std::string gpu_na = "scene target-outline: outline pass GPU n/a (no timestamp queries)";
    const std::string flicker_na = e316("flicker n/a (no TAA on this preset)");
    // A skipped report still has four lines, one warning for each target and the two n/a lines, so
    // a reader sees that nothing was measured.
    const auto skipped = [&](const std::string& why) {
        return std::vector<std::string>{std::string("!").append(e316("stone SKIPPED: " + why)),
                                        std::string("!").append(e316("log SKIPPED: " + why)), flicker_na, gpu_na};
    };
    // Built field by field: g++ 12 at -O3 loses track of the optional capture in a braced table entry.
    const auto inputs = [](const fs::path& capture, bool disabled, std::optional<double> gpu_ms) {
        OutlineInputs in;
        in.capture = capture;
        in.outline_disabled = disabled;
        in.gpu_ms = gpu_ms;
        return in;
    };
    // A missing or wrongly sized arm gives one failure for the run, though both targets have a
    // skipped line, and still counts as judged. A run that is itself the arm, told by its folder
    // name or by the disabled outline, has nothing to compare with and is neither judged nor
    // failed.
    const struct {
        const char* what;
        OutlineInputs inputs;
        std::vector<std::string> lines;
        std::vector<std::string> failures;
        bool judged;
    } cases[] = {
        {"measured", inputs(capture, false, 1.23456),
         {e316("stone width PASS: ..."), e316("log width PASS: ..."), e316("off-outline PASS: 0 of " + compared + " px differ (max 0)"),
          flicker_na, "scene target-outline: outline pass GPU 1.2346 ms (average, span outline)"},
         {},
         true},
        {"no arm captured", inputs(dir.path / "medium" / "target-outline.png", false, std::nullopt), skipped(missing),
         {"outline arm SKIPPED: " + missing}, true},
        {"an arm of another size", inputs(dir.path / "low" / "target-outline.png", false, std::nullopt), skipped(wrong_size),
         {"outline arm SKIPPED: " + wrong_size}, true},
        {"the arm run itself", inputs(arm, false, std::nullopt), skipped("this run is a --disable outline arm"), {}, false},
        {"the outline switched off", inputs(capture, true, std::nullopt), skipped("this run is a --disable outline arm"), {}, false},
    };
    for (const auto& c : cases) {
        const OutlineReport report = target_outline_report(on, view, world, c.inputs, no_taa);
        ASSERT_EQ(report.lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // A copy, because the marks for warning and prefix are stripped before the texts are
            // compared.
            std::string want = c.lines[i];
            const bool warning = want.starts_with('!'), prefix = want.ends_with("...");
            if (warning) want.erase(0, 1);
            if (prefix) want.resize(want.size() - 3);
            EXPECT_EQ(report.lines[i].warning, warning) << c.what << ": " << report.lines[i].text;
            if (prefix) {
                EXPECT_TRUE(report.lines[i].text.starts_with(want)) << report.lines[i].text;
            } else {
                EXPECT_EQ(report.lines[i].text, want) << c.what;
            }
        }
        EXPECT_EQ(report.failures, c.failures) << c.what;
        EXPECT_EQ(report.judged, c.judged) << c.what;
    }
    // The width line in full: the band is 3 px across, less where a sample's band leaves the
    // capture or meets a neighbouring edge's; darkening (Y(150) - Y(40)) / Y(150).
    const OutlineReport measured = target_outline_report(on, view, world, cases[0].inputs, no_taa);
    // The darkening is worked out on linear luminance: 150 decodes to about 0.305 and 40 to about
    // 0.0212, so (0.305 - 0.0212) / 0.305 = 0.930. On the raw byte values it would be 0.733.
    EXPECT_NE(measured.lines[0].text.find(" px (min 1.5 px at 360 px tall), darkening 0.930, over "), std::string::npos)
        << measured.lines[0].text;

    // Looking away from both targets: neither shows 50 samples, and that comes before the arm.
    SceneView away = view;
    // Multiplying on the right turns the camera about its own up axis, which puts both targets
    // behind it.
    away.rotation = view.rotation * glm::angleAxis(glm::radians(180.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const OutlineReport unseen = target_outline_report(on, away, world, {dir.path / "medium" / "target-outline.png"}, no_taa);
    // Further failures may follow, so the count is a lower limit; the order of the first two is
    // what shows that the samples are counted before the arm is looked for.
    ASSERT_GE(unseen.failures.size(), 2u);
    EXPECT_EQ(unseen.failures[0], "stone: 0 visible edge samples < 50");
    EXPECT_EQ(unseen.failures[1], "log: 0 visible edge samples < 50");
}

// Makes a series in which the first back slots hold a frame and the rest stay empty. With a width
// of 100, pixel index 205 is (5, 2), 310 is (10, 3) and 311 is (11, 3); the second target's pixels
// all sit at index 7, or (7, 0).
OutlineSeqRecord series(std::size_t back, std::array<std::vector<double>, 2> lumas) {
    OutlineSeqRecord r;
    r.taa = OutlineTaa::On;
    r.generation = 3;
    r.width = 100;
    r.edge_pixels = {{{205, 310, 311}, {}}};
    r.edge_pixels[1].resize(lumas[1].size(), 7);
    r.slots.resize(OUTLINE_SERIES_FRAMES);
    for (std::size_t i = 0; i < back; ++i) r.slots[i] = OutlineSeqSlot{static_cast<std::uint32_t>(i % 8), lumas};
    return r;
}

TEST(OutlineFlicker, NeedsTheWholeSeriesAndReportsTheWorstPixel) {
    OutlineSeqRecord off;
    off.taa = OutlineTaa::Off;
    OutlineSeqRecord unseen;
    auto wobbly = series(16, {{{0.2, 0.2, 0.2}, {0.4}}});
    // Eight frames at 0.1 and eight at 0.3 have the mean 0.2 and each lies 0.1 from it, so the
    // deviation is 0.1, twice the limit of 0.05.
    for (std::size_t f = 0; f < 16; ++f) wobbly.slots[f]->lumas[0][1] = f % 2 ? 0.3 : 0.1;  // std 0.1 at pixel (10, 3)
    const struct {
        const char* what;
        OutlineSeqRecord seq;
        std::vector<std::string> lines, failures;
    } cases[] = {
        {"no TAA", off, {"scene target-outline: E316 flicker n/a (no TAA on this preset)"}, {}},
        {"no camera seen", unseen, {}, {"flicker: no camera seen"}},
        {"15 frames back", series(15, {{{0.2}, {0.2}}}), {}, {"flicker: 15 of 16 frames came back"}},
        {"steady, the log unseen", series(16, {{{0.2, 0.2, 0.2}, {}}}),
         {"scene target-outline: E316 stone flicker: edge \u0394Y std max 0.0000 (max 0.05), 0 of 3 px over, 16 frames; worst px "
          "(5, 2) luma by jitter phase 0:0.200 1:0.200 2:0.200 3:0.200 4:0.200 5:0.200 6:0.200 7:0.200 0:0.200 1:0.200 "
          "2:0.200 3:0.200 4:0.200 5:0.200 6:0.200 7:0.200"},
         {"log flicker: no edge pixels"}},
        {"one pixel flickers", wobbly,
         {"scene target-outline: E316 stone flicker: edge \u0394Y std max 0.1000 (max 0.05), 1 of 3 px over, 16 frames; worst px "
          "(10, 3) luma by jitter phase 0:0.100 1:0.300 2:0.100 3:0.300 4:0.100 5:0.300 6:0.100 7:0.300 0:0.100 1:0.300 "
          "2:0.100 3:0.300 4:0.100 5:0.300 6:0.100 7:0.300",
          "scene target-outline: E316 log flicker: edge \u0394Y std max 0.0000 (max 0.05), 0 of 1 px over, 16 frames; worst px "
          "(7, 0) luma by jitter phase 0:0.400 1:0.400 2:0.400 3:0.400 4:0.400 5:0.400 6:0.400 7:0.400 0:0.400 1:0.400 "
          "2:0.400 3:0.400 4:0.400 5:0.400 6:0.400 7:0.400"},
         {}},
    };
    for (const auto& c : cases) {
        OutlineReport report;
        flicker_check(c.seq, report);
        std::vector<std::string> lines;
        for (const OutlineLine& l : report.lines) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(report.failures, c.failures) << c.what;
    }
}

TEST(OutlineFlicker, FramesOfAnOlderSeriesAreDropped) {
    const std::uint32_t w = 640, h = 360;
    const CameraTransform camera = scene_camera(*scene_row_by_name("target-outline")->row, 42);
    const renderer::image::Rgba8Image frame{w, h, filled(w, h, {150, 150, 150, 255})};
    const ClientWorld world;
    OutlineSeqRecord start;
    start.taa = OutlineTaa::On;
    start.generation = 2;
    start.slots.resize(OUTLINE_SERIES_FRAMES);
    // Installs the prepared record as the current series. The frames below carry a slot, a
    // generation and a phase, and must match this generation 2 to be stored.
    reset_outline_seq(start);
    outline_seq_frame({4, 1, 5}, frame, world, camera.rotation, camera.translation);  // the series before
    // Slots run from 0 to 15, so 16 belongs to the right series but has no place in it and must
    // not be written.
    outline_seq_frame({16, 2, 5}, frame, world, camera.rotation, camera.translation);  // past the last slot
    const OutlineSeqRecord before = outline_seq_snapshot();
    EXPECT_EQ(std::count_if(before.slots.begin(), before.slots.end(), [](const auto& s) { return s.has_value(); }), 0);
    outline_seq_frame({4, 2, 5}, frame, world, camera.rotation, camera.translation);
    const OutlineSeqRecord got = outline_seq_snapshot();
    ASSERT_TRUE(got.slots[4]);
    EXPECT_EQ(got.slots[4]->phase, 5u);
    // The width was 0 until a frame was accepted; the first stored frame sets it, together with
    // the list of edge pixels.
    EXPECT_EQ(got.width, w);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(std::is_sorted(got.edge_pixels[k].begin(), got.edge_pixels[k].end()));
        EXPECT_EQ(std::adjacent_find(got.edge_pixels[k].begin(), got.edge_pixels[k].end()), got.edge_pixels[k].end())
            << "a pixel shared by two samples' neighbourhoods counts once";
        // The lumas lie in the same order as the edge pixels, one for each, so both lists must
        // have the same length or the flicker would be put down to the wrong pixel.
        EXPECT_EQ(got.slots[4]->lumas[k].size(), got.edge_pixels[k].size());
        EXPECT_GT(got.edge_pixels[k].size(), 50u);
    }
    reset_outline_seq();
}

// A scene app's world as the series driver and the outline systems read it: the target-outline
// camera over the scene's blocks, settled from the first frame.
struct OutlineRig {
    engine::World w;
    engine::Entity camera;
    explicit OutlineRig(bool taa) {
        const SceneRow& row = *scene_row_by_name("target-outline")->row;
        SceneRun run;
        run.row = &row;
        run.camera = scene_camera(row, 42);
        w.insert_resource(std::move(run));
        ClientWorld world;
        // Chunk y 2 covers blocks 64 to 95. The four chunks around the origin have to be loaded
        // before the scene's blocks can be set in them.
        for (const std::int32_t cx : {-1, 0}) {
            for (const std::int32_t cz : {-1, 0}) {
                world.insert_chunk({cx, 2, cz}, std::make_shared<voxel_core::Chunk>(blocks::AIR));
            }
        }
        std::vector<game::mirror::ChunkEvent> events;
        for (const LookBlock& b : outline_scene_blocks()) EXPECT_TRUE(world.set_block({b.x, b.y, b.z}, b.block, events));
        w.insert_resource(std::move(world));
        // Fonts ready and an idle local world are among the things the series driver reads as
        // settled, so both are present from the start; frame() takes the fonts away to break that
        // state.
        w.insert_resource(ui::FontsReady{});
        w.insert_resource(singleplayer::LocalWorldIdle{true});
        w.insert_resource(engine::FrameCount{1000});
        w.insert_resource(app::CaptureTarget::of_image({0}));
        w.insert_resource(OutlineSteps{});
        w.insert_resource(play::TargetOutline{});
        const CameraTransform& cam = w.resource<SceneRun>().camera;
        visuals::CameraVisuals visuals;
        visuals.taa = taa;
        camera = w.spawn(visuals::Transform{cam.translation, cam.rotation}, visuals::ChunkViewer{}, visuals);
    }
    // Runs one step and then advances the frame count, so the step sees the count from before. An
    // unsettled frame lacks the fonts just for its own step and gets them back straight after, so
    // the next frame counts as settled frame 1.
    void frame(bool settled = true) {
        if (!settled) (void)w.remove_resource<ui::FontsReady>();
        outline_taa_step(w);
        if (!settled) w.insert_resource(ui::FontsReady{});
        ++w.resource_mut<engine::FrameCount>().value;
    }
    std::vector<app::ImageReadbackRequest> take() {
        // The resource doesn't exist until something has asked for a readback, so its absence
        // means an empty list. Taking the requests empties the queue, which keeps two series
        // apart.
        auto* r = w.get_resource_mut<app::ImageReadbackRequests>();
        return r ? std::exchange(r->pending, {}) : std::vector<app::ImageReadbackRequest>{};
    }
};

TEST(OutlineSeries, SixteenSettledFramesWithTaaEachTaggedWithItsPhase) {
    reset_outline_seq();
    OutlineRig plain(false);
    // 120 frames go well past the end of a series, so an empty queue means that none was started
    // and not that it was still to come.
    for (int f = 0; f < 120; ++f) plain.frame();
    EXPECT_TRUE(plain.take().empty()) << "no series without TAA";
    EXPECT_EQ(outline_seq_snapshot().taa, OutlineTaa::Off);

    OutlineRig rig(true);
    // Settled from the first frame: frame 1000 + c - 1 is settled frame c. A settle loss at
    // settled frame 75 starts the count again; the old series' late captures are dropped.
    for (int f = 0; f < 75; ++f) rig.frame();
    auto old = rig.take();
    // The first request comes at settled frame 69, so 75 frames give seven, 69 to 75. The series
    // is broken off in the middle on purpose.
    EXPECT_EQ(old.size(), 75u - 68u);
    rig.frame(false);
    const std::uint32_t restart = rig.w.resource<engine::FrameCount>().value;  // settled frame 1
    for (int f = 0; f < 120; ++f) rig.frame();
    auto series = rig.take();
    ASSERT_EQ(series.size(), OUTLINE_SERIES_FRAMES);
    EXPECT_EQ(outline_seq_snapshot().taa, OutlineTaa::On);
    // The settle loss began a new series with a new generation, which is how the seven requests
    // still held in old are told apart from it.
    EXPECT_EQ(outline_seq_snapshot().generation, 2u);
    const renderer::image::Rgba8Image image{640, 360, filled(640, 360, {150, 150, 150, 255})};
    for (auto& r : old) r.on_image(rig.w, image);
    EXPECT_EQ(outline_seq_snapshot().width, 0u) << "a capture of the old series changes nothing";
    // The images are handed over last to first: a frame must land in the slot it was tagged with,
    // whatever order the readbacks return in.
    for (auto it = series.rbegin(); it != series.rend(); ++it) it->on_image(rig.w, image);
    OutlineReport report;
    const OutlineSeqRecord got = outline_seq_snapshot();
    for (std::size_t s = 0; s < got.slots.size(); ++s) {
        ASSERT_TRUE(got.slots[s]) << s;
        // The phase is the frame count modulo 8 at the time of the request. The loss took frame
        // 1075, so restart is 1076, slot 0 belongs to frame 1076 + 69 - 1 = 1144 and its phase is
        // 0.
        EXPECT_EQ(got.slots[s]->phase, (restart + OUTLINE_SERIES_FIRST - 1 + s) % 8) << s;
    }
    flicker_check(got, report);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_NE(report.lines[0].text.find("std max 0.0000 (max 0.05), 0 of "), std::string::npos) << report.lines[0].text;
    reset_outline_seq();
}

TEST(OutlineSystems, AimAtBothTargetsAndResetTaaAtFrame480Only) {
    OutlineRig rig(true);
    aim_outline_targets(rig.w);
    const play::TargetOutline& aimed = rig.w.resource<play::TargetOutline>();
    ASSERT_EQ(aimed.count, 2u);
    EXPECT_EQ(aimed.blocks[0], OUTLINE_TARGETS[0].block);
    EXPECT_EQ(aimed.blocks[1], OUTLINE_TARGETS[1].block);
    // The frames on either side show that the reset lasts a single frame. The flag is put back to
    // false each time, so a true left from 480 could not pass for one at 481.
    for (const std::uint32_t frame : {479u, 480u, 481u}) {
        rig.w.insert(rig.camera, visuals::TaaHistoryReset{false});
        rig.w.resource_mut<engine::FrameCount>().value = frame;
        reset_taa_at_frame(rig.w);
        EXPECT_EQ(rig.w.get<visuals::TaaHistoryReset>(rig.camera)->now, frame == OUTLINE_TAA_RESET_FRAME) << frame;
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_outline_test
