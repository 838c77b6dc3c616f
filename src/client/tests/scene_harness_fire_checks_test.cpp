/*
 * Tests the checks that judge the fire and blast scenes, from single measures up to whole
 * verdicts. A context bundles a capture, its camera, the block world and the capture's path; the
 * runner hands it to the check families that own the scene, and these write log lines and failures
 * into a sink, which end up joined into one verdict. Many checks compare the capture with another
 * shot or with an arm taken with an effect disabled, found through the capture's path. The tests
 * therefore save flat-coloured images into scratch folders, where the expected numbers can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fire_blast.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_exposure.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/capture.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_fire_checks_test {
namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using game::mirror::ClientWorld;

// Ordered comparisons with NaN are false, so a check that asks whether a value is past its bound
// would let NaN through. The first test holds each form to failing it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    // Widening w first makes the whole product 64-bit where size_t is. The fill of 255 also sets
    // alpha, which the loop leaves untouched.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2];
    return px;
}

// Stone below y 65 over x, z in -32..31 (the ground tops at 65), air above: the blast world's ground.
ClientWorld flat_ground() {
    ClientWorld world;
    // Chunks are 32 blocks on a side, so chunk row 2 starts at y = 64. Stone in its local layer 0
    // alone gives a ground block at y 64 with its top face at 65.
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, blocks::STONE);
    for (const std::int32_t cx : {-1, 0}) {
        for (const std::int32_t cz : {-1, 0}) {
            // Chunk row 1 is solid stone from y 32 to 63, so a ray that starts underground is
            // inside a block.
            world.insert_chunk({cx, 1, cz}, std::make_shared<voxel_core::Chunk>(blocks::STONE));
            world.insert_chunk({cx, 2, cz}, std::make_shared<voxel_core::Chunk>(layer));
        }
    }
    return world;
}

// A scene's own view, its capture (if any) in `dir`.
FireCheckContext scene_context(std::string_view scene, std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                               const ClientWorld* world, const fs::path& dir = {}) {
    // The row is dereferenced unchecked, so the name must be one from the scene table.
    const CameraTransform camera = scene_camera(*scene_row_by_name(scene)->row, 42);
    // The context refers to the caller's pixels and world, so tests keep both in locals that
    // outlive it.
    FireCheckContext ctx{scene, px, {camera.rotation, camera.translation}, std::nullopt, world, w, h, {}};
    // Without a folder the capture path stays empty, which load_capture reports as not being a
    // scene run.
    if (!dir.empty()) ctx.capture_path = dir / (std::string(scene) + ".png");
    return ctx;
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
    ScratchDir() {
        // The run's own captures go here. Arm folders are left out, since tests rely on them being
        // missing until save makes them.
        fs::create_directories(path / "raster-high");
    }
};

void save(const fs::path& file, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    fs::create_directories(file.parent_path());
    // A failed ASSERT returns from this helper but not from the test that called it: the test is
    // marked failed and carries on without the file.
    ASSERT_TRUE(renderer::image::save_png(file, {w, h, filled(w, h, rgb)}));
}

// Bounds are inclusive and are applied to the unrounded value. 0.49999 prints as 0.5000 and still
// fails a minimum of 0.5, so a failing line can show two equal numbers.
TEST(FireCheckLines, EachFormPassesAtItsBoundAndFailsPastItOrOnNaN) {
    struct Case {
        CheckOutcome outcome;
        bool failed;
        std::string_view text;
    };
    const Case cases[] = {
        {at_least("share", 0.5, 0.5), false, "share 0.5000 (min 0.5000)"},
        {at_least("share", 0.49999, 0.5), true, "share 0.5000 (min 0.5000)"},
        {at_least("share", NaN, 0.5), true, "share nan (min 0.5000)"},
        {at_most("ratio", 0.6, 0.6), false, "ratio 0.6000 (max 0.6000)"},
        {at_most("ratio", 0.60001, 0.6), true, "ratio 0.6000 (max 0.6000)"},
        {at_most("ratio", NaN, 0.6), true, "ratio nan (max 0.6000)"},
        {within("tint", 1.0, 1.0, 2.0), false, "tint 1.0000 (in 1.0000..=2.0000)"},
        {within("tint", 2.0, 1.0, 2.0), false, "tint 2.0000 (in 1.0000..=2.0000)"},
        {within("tint", 2.5, 1.0, 2.0), true, "tint 2.5000 (in 1.0000..=2.0000)"},
        {within("tint", NaN, 1.0, 2.0), true, "tint nan (in 1.0000..=2.0000)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.failed, c.failed) << c.text;
        EXPECT_EQ(c.outcome.text, c.text);
    }
}

TEST(FireCheckLines, ReportsLogAtTheirLevelsAndFailuresCarryTheLabel) {
    // The sink's scene name goes into each line but not into the failures, because the runner puts
    // it once in front of the joined text.
    CheckSink sink{"blast-fireball", {}, {}};
    report_check(sink, "E254 fireball", at_least("lit", 0.75, 0.5));
    report_check(sink, "E254 fireball", at_least("lit", 0.25, 0.5));
    // A missing capture logs as a warning, one of the wrong size as an error, yet both are entered
    // as failures: a scene that could not be compared has not passed.
    report_capture_problem(sink, "E254 flash", CaptureMissing{"no a.png (capture a into it first)"});
    report_capture_problem(sink, "E254 flash", CaptureFailed{"a.png: [1, 1] != [2, 2]"});
    // The loop below indexes four lines, so a shorter list has to stop the test here.
    ASSERT_EQ(sink.lines.size(), 4u);
    const std::pair<LineLevel, std::string_view> lines[] = {
        {LineLevel::Info, "scene blast-fireball: E254 fireball lit 0.7500 (min 0.5000)"},
        {LineLevel::Error, "scene blast-fireball: E254 fireball FAILED lit 0.2500 (min 0.5000)"},
        {LineLevel::Warning, "scene blast-fireball: E254 flash SKIPPED: no a.png (capture a into it first)"},
        {LineLevel::Error, "scene blast-fireball: E254 flash FAILED a.png: [1, 1] != [2, 2]"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sink.lines[i].level, lines[i].first);
        EXPECT_EQ(sink.lines[i].text, lines[i].second);
    }
    EXPECT_EQ(sink.failures, (std::vector<std::string>{"E254 fireball lit 0.2500 (min 0.5000)",
                                                       "E254 flash SKIPPED: no a.png (capture a into it first)",
                                                       "E254 flash a.png: [1, 1] != [2, 2]"}));
}

TEST(FireCheckRunner, JoinsFailuresInFamilyOrderAndLeavesOtherScenesAlone) {
    static constexpr auto owns_smoke = [](std::string_view s) { return s == "smoky"; };
    // The middle family owns another scene and would leave its text in the verdict if it ran, so
    // the test shows both the filter and the order of the table.
    const FireFamily families[] = {
        {"first", owns_smoke, [](const FireCheckContext&, CheckSink& s) { report_check(s, "E1 a", {true, "x"}); }},
        {"elsewhere", [](std::string_view s) { return s == "other"; },
         [](const FireCheckContext&, CheckSink& s) { report_check(s, "E9 z", {true, "never"}); }},
        {"second", owns_smoke, [](const FireCheckContext&, CheckSink& s) { report_check(s, "E2 b", {true, "y"}); }},
    };
    // These families read nothing from the context, so the scene name is enough.
    FireCheckContext ctx{};
    ctx.scene = "smoky";
    std::vector<std::string> judged;
    EXPECT_EQ(run_fire_families(ctx, families, judged), std::optional<std::string>("smoky: E1 a x; E2 b y"));
    EXPECT_EQ(judged, (std::vector<std::string>{"first", "second"}));

    // The real families: no line and no verdict for scenes they do not judge.
    const auto image = filled(64, 36, {255, 255, 255});
    // Several of these names differ from a judged scene by a suffix or number: blast-flash-1 is
    // judged, while blast-flash-0 serves as its comparison shot. Matching by prefix would wrongly
    // claim them.
    for (const std::string_view scene : {"dusk", "fire-night-seq-2", "fire-top-2", "blast-flash-0", "blast-smoke", "lake"}) {
        FireCheckContext other{};
        other.scene = scene;
        other.pixels = image;
        other.width = 64, other.height = 36;
        CheckSink kept;
        judged.clear();
        EXPECT_EQ(run_fire_families(other, fire_families(), judged, &kept), std::nullopt) << scene;
        EXPECT_TRUE(judged.empty()) << scene;
        EXPECT_TRUE(kept.lines.empty()) << scene;
    }
}

TEST(FireCheckCaptures, LoadsSaysWhatToCaptureFirstAndRefusesAnotherSize) {
    ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    const auto px = filled(1280, 720, {0, 0, 0});
    FireCheckContext ctx = scene_context("fire-night-seq", px, 1280, 720, nullptr);
    EXPECT_EQ(std::get<CaptureMissing>(load_capture(ctx, "fire-night-seq")).reason, "not a scene run");

    ctx = scene_context("fire-night-seq", px, 1280, 720, nullptr, out);
    // The arm's name is appended to the run's folder and the file keeps the scene's name. With no
    // arm given, the shot is sought in the run's own folder.
    const fs::path arm = dir.path / "raster-high-firesway" / "fire-night-seq.png";
    EXPECT_EQ(std::get<CaptureMissing>(load_capture(ctx, "fire-night-seq", "firesway")).reason,
              "no " + arm.string() + " (capture fire-night-seq with --disable firesway into it first)");
    EXPECT_EQ(std::get<CaptureMissing>(load_capture(ctx, "fire")).reason,
              "no " + (out / "fire.png").string() + " (capture fire into it first)");

    save(arm, 1280, 720, {9, 9, 9});
    const auto loaded = load_capture(ctx, "fire-night-seq", "firesway");
    ASSERT_TRUE(std::holds_alternative<renderer::image::Rgba8Image>(loaded));
    // The run's own pixels are 0, so a 9 can only have come from the file.
    EXPECT_EQ(std::get<renderer::image::Rgba8Image>(loaded).pixels[0], 9);

    // One column short is enough to refuse: the checks compare pixel by pixel, so both shots need
    // the same size. The file exists, hence CaptureFailed and not CaptureMissing.
    save(out / "fire.png", 1279, 720, {9, 9, 9});
    EXPECT_EQ(std::get<CaptureFailed>(load_capture(ctx, "fire")).reason, (out / "fire.png").string() + ": [1279, 720] != [1280, 720]");
}

TEST(FireCheckCaptures, ArmFoldersKeepTheLeadingPresetWord) {
    // What follows a known preset word is replaced, so an arm such as low-ao leads to its sibling
    // low-x and not to low-ao-x. The word must end at a dash or at the end of the name:
    // raster-highway is no raster-high and is kept whole, as is the unknown custom.
    const std::pair<std::string_view, std::string_view> folders[] = {
        {"raster-high", "raster-high-x"}, {"raster-high-2", "raster-high-x"}, {"low-ao", "low-x"},
        {"high", "high-x"},               {"medium-x", "medium-x"},          {"raster-highway", "raster-highway-x"},
        {"lowres", "lowres-x"},           {"highest", "highest-x"},          {"custom", "custom-x"},
    };
    for (const auto& [folder, arm_folder] : folders) {
        EXPECT_EQ(scenes::kit::preset_capture_path(fs::path("shots") / folder / "a.png", "b.png", "x"),
                  fs::path("shots") / arm_folder / "b.png")
            << folder;
    }
    EXPECT_EQ(scenes::kit::preset_capture_path("shots/high/a.png", "b.png", std::nullopt), fs::path("shots/high/b.png"));
    EXPECT_EQ(scenes::kit::preset_capture_path("a.png", "b.png", std::nullopt), fs::path("b.png"));
    // With no folder there is no preset word, and the arm's suffix alone becomes the folder name.
    EXPECT_EQ(scenes::kit::preset_capture_path("a.png", "b.png", "x"), fs::path("-x/b.png"));
}

TEST(FireMeasures, FlameMaskDilationAndPercentiles) {
    // Bright warm pixels are flame where the other shot's luma differs by 30/255 or more; a capture
    // against itself has none, nor has a cold or a dim pixel however much it changed.
    const std::vector<std::uint8_t> a = {200, 150, 100, 255, 200, 150, 100, 255, 150, 170, 180, 255, 150, 140, 100, 255};
    // Shifting all channels equally shifts luma by the same amount. The first pixel drops by 29
    // and stays out, the second by 31 and counts. The third has more blue than red and the fourth
    // is too dim, so their fall to black changes nothing.
    const std::vector<std::uint8_t> b = {171, 121, 71, 255, 169, 119, 69, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(flame_change_mask(a, a), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(flame_change_mask(a, b), (std::vector<std::uint8_t>{0, 1, 0, 0}));

    std::vector<std::uint8_t> mask(7 * 6, 0);
    // One set pixel at (1, 1), near the corner. A radius of 2 would reach from -1 to 3 both ways;
    // cut off at the edges that is 0 to 3, a 4 x 4 square of 16 pixels. Column 6 staying 0 shows
    // that the growth does not wrap into the row before.
    mask[1 * 7 + 1] = 1;
    EXPECT_EQ(dilate_mask(mask, 7, 0), mask);
    const auto grown = dilate_mask(mask, 7, 2);
    for (std::size_t k = 0; k < grown.size(); ++k) EXPECT_EQ(grown[k], (k % 7 <= 3 && k / 7 <= 3) ? 1 : 0) << k;
    // Seeds 0 and 8 lie in the same blob, which is returned once, and seed 41 is the last pixel,
    // outside the mask, and starts none.
    EXPECT_EQ(mask_blobs(grown, 7, std::vector<std::size_t>{0, 8, 41}).size(), 1u);
    EXPECT_EQ(mask_blobs(grown, 7, std::vector<std::size_t>{0})[0].count, 16u);

    EXPECT_EQ(percentile({3.0}, 0.9), 3.0);
    // Of the sorted 1, 2, 3, 4 the upper middle value is taken, without averaging.
    EXPECT_EQ(percentile({4.0, 1.0, 3.0, 2.0}, 0.5), 3.0);
    // An empty list gives NaN, which the line checks turn into a failure.
    EXPECT_TRUE(std::isnan(percentile({}, 0.5)));
}

TEST(FireMeasures, BlockRaysAndFireCells) {
    ClientWorld world = flat_ground();
    std::vector<game::mirror::ChunkEvent> events;
    ASSERT_TRUE(world.set_block({5, 66, 2}, blocks::FIRE, events));
    ASSERT_TRUE(world.set_block({1, 65, 9}, blocks::FIRE, events));
    // The cells do not come back in the order they were set, so compare against this order and not
    // that of the set_block calls.
    EXPECT_EQ(fire_cells(world), (std::vector<glm::ivec3>{{1, 65, 9}, {5, 66, 2}}));
    EXPECT_TRUE(fire_cells(flat_ground()).empty());

    const glm::vec3 down(0.0f, -1.0f, 0.0f);
    // A ray that starts inside a block stops at once: the point is its origin, and the zero face
    // says that no side was entered.
    const BlockRayHit inside = cast_block_ray(world, {3.5f, 60.5f, 3.5f}, down, false, 96.0f);
    EXPECT_EQ(inside.kind, BlockRayKind::Solid);
    EXPECT_EQ(inside.face, glm::ivec3(0));
    EXPECT_EQ(inside.point, glm::vec3(3.5f, 60.5f, 3.5f));
    const BlockRayHit ground = cast_block_ray(world, {3.5f, 74.5f, 3.5f}, down, false, 96.0f);
    EXPECT_EQ(ground.kind, BlockRayKind::Solid);
    EXPECT_EQ(ground.cell, glm::ivec3(3, 64, 3));
    EXPECT_EQ(ground.face, glm::ivec3(0, 1, 0));
    EXPECT_FLOAT_EQ(ground.point.y, 65.0f);
    EXPECT_EQ(cast_block_ray(world, {3.5f, 74.5f, 3.5f}, {0.0f, 1.0f, 0.0f}, false, 96.0f).kind, BlockRayKind::Nothing);

    // A ray passing two cells above a fire sees it through the air beneath; without the fire test it goes on.
    const BlockRayHit over = cast_block_ray(world, {5.5f, 68.5f, -3.5f}, {0.0f, 0.0f, 1.0f}, true, 96.0f);
    // fire_cell is the burning block and cell is the air the ray was crossing above it, at y 68
    // against the fire's 66.
    EXPECT_EQ(over.kind, BlockRayKind::Burning);
    EXPECT_EQ(over.fire_cell, glm::ivec3(5, 66, 2));
    EXPECT_EQ(over.cell, glm::ivec3(5, 68, 2));
    // Without the fire test only solid blocks stop a ray, and this one flies level above the
    // ground for its whole 20 blocks.
    EXPECT_EQ(cast_block_ray(world, {5.5f, 68.5f, -3.5f}, {0.0f, 0.0f, 1.0f}, false, 20.0f).kind, BlockRayKind::Nothing);
}

TEST(FireMeasures, BoxesPartlyBehindTheCameraHaveNoRectangle) {
    const auto px = filled(64, 36, {0, 0, 0});
    FireCheckContext ctx{"x", px, {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f)}, std::nullopt, nullptr, 64, 36, {}};
    // The camera looks along -z from the origin, so a box centred on that axis must straddle
    // column 32, the middle of the 64-pixel width.
    const auto rect = project_box(ctx, {{-1.0f, -1.0f, -11.0f}, {1.0f, 1.0f, -9.0f}});
    ASSERT_TRUE(rect);
    EXPECT_LT(rect->x, 32.0f);
    EXPECT_GT(rect->z, 32.0f);
    // This box reaches from z -10 to 1, through the camera's plane. Corners behind the camera have
    // no usable place on the image, so no rectangle is given.
    EXPECT_FALSE(project_box(ctx, {{-1.0f, -1.0f, -10.0f}, {1.0f, 1.0f, 1.0f}}));
}

TEST(BlastChecks, RingsTakeGroundTopsByDistanceFromTheAxis) {
    const ClientWorld world = flat_ground();
    const auto px = filled(96, 54, {0, 0, 0});
    const FireCheckContext ctx = scene_context("blast-scorch", px, 96, 54, &world);
    // Samples are flat pixel indices, k % 96 the column and k / 96 the row, taken from every
    // second column and row.
    const auto ring = ground_ring_samples(ctx, 4.0f, 10.0f);
    ASSERT_FALSE(ring.empty());
    for (const std::uint64_t k : ring) {
        EXPECT_EQ(k % 96 % 2, 0u);
        EXPECT_EQ(k / 96 % 2, 0u);
        // The ray is cast again to check each sample independently. The ring is measured about x =
        // z = 0.5 and is half open, so a top exactly 10 away belongs outside.
        const BlockRayHit hit = cast_block_ray(world, ctx.camera.translation, view_ray(ctx, k % 96, k / 96), false, 96.0f);
        const float d = std::hypot(hit.point.x - 0.5f, hit.point.z - 0.5f);
        EXPECT_TRUE(d >= 4.0f && d < 10.0f) << d;
    }
    // Nothing under the rings but sky: no samples, and the scorch line fails on its counts.
    const ClientWorld empty;
    // With nothing hit there is no mean to compare, so the check fails on the sample count.
    const FireCheckContext sky = scene_context("blast-scorch", px, 96, 54, &empty);
    CheckSink sink{"blast-scorch", {}, {}};
    blast_checks(sky, sink);
    EXPECT_EQ(sink.failures, (std::vector<std::string>{"E254 scorch ring samples 0 / 0 < 20"}));
}

TEST(BlastChecks, FireballShareAndTheFlashAgainstItsEarlyShot) {
    const ClientWorld world = flat_ground();
    const auto white = filled(192, 108, {255, 255, 255});
    const auto black = filled(192, 108, {0, 0, 0});
    std::vector<std::string> judged;
    EXPECT_EQ(run_fire_families(scene_context("blast-fireball", white, 192, 108, &world), fire_families(), judged), std::nullopt);
    EXPECT_EQ(run_fire_families(scene_context("blast-fireball", black, 192, 108, &world), fire_families(), judged),
              "blast-fireball: E254 fireball fireball sphere pixels with luma >= 200/255 0.0000 (min 0.5000)");

    ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    // The judged shot is the late one; blast-flash-0 in the same folder is the early shot it is
    // compared with.
    const FireCheckContext late = scene_context("blast-flash-1", black, 192, 108, &world, out);
    const auto missing = run_fire_families(late, fire_families(), judged);
    ASSERT_TRUE(missing);
    // Searched for within the verdict, not compared whole, so this holds only the flash's part of
    // it.
    EXPECT_NE(missing->find("E254 flash SKIPPED: no " + (out / "blast-flash-0.png").string() +
                            " (capture blast-flash-0 into it first)"),
              std::string::npos);
    // The late shot is black, so the lift equals the early shot's grey: 21 - 0 clears the minimum
    // of 20, and 19 - 0 below does not.
    save(out / "blast-flash-0.png", 192, 108, {21, 21, 21});
    EXPECT_EQ(run_fire_families(late, fire_families(), judged), std::nullopt);
    save(out / "blast-flash-0.png", 192, 108, {19, 19, 19});
    EXPECT_EQ(run_fire_families(late, fire_families(), judged),
              "blast-flash-1: E254 flash ring 4-10 m lift at 0.05 s over 1.0 s /255 19.0000 (min 20.0000)");
}

TEST(FireCheckRunner, ArmRunsAreNotJudgedAndJudgedRunsWithoutFireEffectsAreNotPassed) {
    ScratchDir dir;
    const ClientWorld world = flat_ground();
    const auto px = filled(96, 54, {255, 200, 90});
    FireCheckContext arm = scene_context("fire-night", px, 96, 54, &world, dir.path / "raster-high-firefx");
    // The folder ends in the name of the disabled feature, which marks the run as an arm. Arms
    // exist to be compared with, so each family owning the scene logs one line and gives no
    // verdict.
    arm.disabled = {"firefx"};
    EXPECT_EQ(arm_of_run(arm), std::optional<std::string_view>("firefx"));
    std::vector<std::string> judged;
    CheckSink kept;
    EXPECT_EQ(run_fire_families(arm, fire_families(), judged, &kept), std::nullopt);
    EXPECT_TRUE(judged.empty());
    ASSERT_EQ(kept.lines.size(), 3u);
    EXPECT_EQ(kept.lines[0].text, "scene fire-night: flames not judged: this run is a --disable firefx arm");
    EXPECT_EQ(kept.lines[1].text, "scene fire-night: smoke not judged: this run is a --disable firefx arm");
    EXPECT_EQ(kept.lines[2].text, "scene fire-night: shimmer not judged: this run is a --disable firefx arm");

    FireCheckContext judged_run = scene_context("fire-night", px, 96, 54, &world, dir.path / "raster-high");
    // firefx is off here too, but the folder is the plain preset's, so this is no arm. It has to
    // be judged, and lacking the effect it fails as skipped instead of passing on a picture
    // without flames.
    judged_run.disabled = {"smoke", "firefx"};
    EXPECT_EQ(arm_of_run(judged_run), std::nullopt);
    // value_or turns a verdict without failures into an empty string, which fails the comparison
    // instead of reading an empty optional.
    EXPECT_TRUE(run_fire_families(judged_run, fire_families(), judged)
                    .value_or("")
                    .starts_with("fire-night: E247 flame tops SKIPPED: this run is a --disable firefx arm; "
                                 "E248 smoke SKIPPED: this run is a --disable firefx arm; E250 shimmer"));
}

TEST(FlameChecks, FlameTopsNeedFiveCellsWithEnoughSamples) {
    // Four burning cells in the view under flames everywhere: too few tops, whatever their spread.
    ScratchDir dir;
    ClientWorld world = flat_ground();
    std::vector<game::mirror::ChunkEvent> events;
    // One empty cell between neighbours keeps the four fires apart, one short of the five needed.
    for (const std::int32_t x : {-2, 0, 2, 4}) ASSERT_TRUE(world.set_block({x, 65, -6}, blocks::FIRE, events));
    const auto flames = filled(192, 108, {255, 200, 90});
    // The arm is dark where the run is bright and warm, so the whole picture counts as flame and
    // the cell count is what decides.
    save(dir.path / "raster-high-firefx" / "fire-night.png", 192, 108, {20, 20, 20});
    const FireCheckContext ctx = scene_context("fire-night", flames, 192, 108, &world, dir.path / "raster-high");
    std::vector<std::string> judged;
    EXPECT_TRUE(run_fire_families(ctx, fire_families(), judged).value_or("").starts_with("fire-night: E247 flame tops 4 cells with flames < 5; "));
    // A failing family does not stop the next: all three that own the scene have run.
    EXPECT_EQ(judged, (std::vector<std::string>{"flames", "smoke", "shimmer"}));
}

TEST(FlameChecks, TopCoverNeedsEveryShotAndSomeSideFlames) {
    ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    const ClientWorld world = flat_ground();
    const auto flames = filled(96, 54, {255, 200, 90});
    const FireCheckContext ctx = scene_context("fire-top", flames, 96, 54, &world, out);
    std::vector<std::string> judged;
    // Saving the top view's arm first leaves the side view as the missing shot that gets named.
    save(dir.path / "raster-high-firefx" / "fire-top.png", 96, 54, {20, 20, 20});
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged),
              "fire-top: E246 volume SKIPPED: no " + (out / "fire.png").string() + " (capture fire into it first)");
    // The side view the same with and without fire effects: no flames to compare with.
    save(out / "fire.png", 96, 54, {20, 20, 20});
    // Equal shots have no changed pixels, so there is no side flame cover to measure the top
    // against. That is a failure of its own, not a ratio.
    save(dir.path / "raster-high-firefx" / "fire.png", 96, 54, {20, 20, 20});
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged), "fire-top: E246 volume no side flame pixels");
    save(out / "fire.png", 96, 54, {255, 200, 90});
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged), std::nullopt);
}

TEST(ShimmerChecks, CardsAreJudgedOnHighAndEverySceneIsQuietBelowIt) {
    ScratchDir dir;
    const fs::path out = dir.path / "raster-high";
    const auto grey = filled(96, 54, {100, 100, 100});
    FireCheckContext ctx = scene_context("fire", grey, 96, 54, nullptr, out);
    std::vector<std::string> judged;
    CheckSink kept;
    // The haze arm is the one named even when the others are missing too.
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged, &kept),
              "fire: E250 shimmer SKIPPED: no " + (dir.path / "raster-high-haze" / "fire.png").string() +
                  " (capture fire with --disable haze into it first)");
    // kept holds the latest run alone: the counts below go from 1 to 2 and back to 1.
    EXPECT_EQ(kept.lines.size(), 1u);

    // Every channel 2 apart from the haze-off shot, inside the one card as outside it.
    save(dir.path / "raster-high-haze" / "fire.png", 96, 54, {102, 102, 102});
    save(dir.path / "raster-high-firefx" / "fire.png", 96, 54, {100, 100, 100});
    save(dir.path / "raster-high-smoke" / "fire.png", 96, 54, {100, 100, 100});
    // Both points go through the camera's rotation, where -z is forward: one card lies 6 blocks
    // ahead and one 2 behind. The lines then count 1 card, as the one behind is not in the
    // picture.
    const glm::vec3 ahead = ctx.camera.translation + ctx.camera.rotation * glm::vec3(0.0f, 0.0f, -6.0f);
    const glm::vec3 behind = ctx.camera.translation + ctx.camera.rotation * glm::vec3(0.0f, 0.0f, 2.0f);
    ctx.haze_cards = {glm::vec4(ahead, 0.5f), glm::vec4(behind, 0.5f)};
    // This switch selects High, where the haze must show inside the cards (at least 2.0) and stay
    // out of the rest (at most 0.3). The flat difference of 2 meets the first rule at its bound
    // and breaks the second.
    ctx.switches[2] = 1;
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged, &kept),
              "fire: E250 outside shimmer outside the cards: mean |diff| 2.000/255 > 0.3/255");
    ASSERT_EQ(kept.lines.size(), 2u);
    EXPECT_EQ(kept.lines[0].text, "scene fire: E250 shimmer mean |diff| /255 inside 1 card(s) 2.0000 (min 2.0000)");

    // Below High there should be no haze, so the same difference of 2 is held to the 0.3 maximum
    // instead.
    ctx.switches[2] = 0;
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged, &kept),
              "fire: E250 shimmer mean |diff| /255 inside 1 card(s) 2.0000 (max 0.3000)");
    EXPECT_EQ(kept.lines.size(), 1u);
    ctx.switches[2] = 1;
    // High with no card drawn fails under its own message, since there is no inside to measure.
    ctx.haze_cards.clear();
    EXPECT_EQ(run_fire_families(ctx, fire_families(), judged),
              "fire: E250 shimmer no shimmer card drawn on High (mean |diff| /255 inside 0 card(s) 2.000)");
}

TEST(FireExposure, FlamesMustBeBrightButNotClipped) {
    // A wall of fire filling the view ahead of the camera.
    ClientWorld world;
    // The two chunks fill x -32 to 31, y 0 to 31 and z -32 to -1 with fire. The camera stands half
    // a block in front, looking at it.
    world.insert_chunk({-1, 0, -1}, std::make_shared<voxel_core::Chunk>(blocks::FIRE));
    world.insert_chunk({0, 0, -1}, std::make_shared<voxel_core::Chunk>(blocks::FIRE));
    // Flat pictures make the 90th percentile the picture's own luma: 0.2126 x 180 + 0.7152 x 150 +
    // 0.0722 x 120 = 154.2 is dim, while 240, 220, 200 gives 222.8 and passes 220. 255, 230, 200
    // is bright enough but has red at 255 throughout. The last case has a passing colour and too
    // few samples: every second pixel each way of 26 x 30 is 13 x 15 = 195.
    const struct {
        std::uint32_t w, h;
        std::array<std::uint8_t, 3> rgb;
        std::optional<std::string> failure;
    } cases[] = {
        {96, 54, {240, 220, 200}, std::nullopt},
        {96, 54, {180, 150, 120}, "dim flames: 90th-percentile luma 154.2/255 < 220/255"},
        {96, 54, {255, 230, 200}, "clipped flames: 100.0 % with a channel at 255 > 10 %"},
        {26, 30, {240, 220, 200}, "fire: 195 flame samples < 200"},
    };
    for (const auto& c : cases) {
        const auto px = filled(c.w, c.h, c.rgb);
        const FireCheckContext ctx{"fire", px, {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f, 16.0f, 0.5f)},
                                   std::nullopt, &world, c.w, c.h, {}};
        EXPECT_EQ(fire_exposure_check(ctx).failure, c.failure) << c.w << " " << int(c.rgb[0]);
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_checks_test
