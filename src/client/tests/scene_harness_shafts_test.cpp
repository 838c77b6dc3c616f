/*
 * Checks the light-shaft scenes from pixel measures to the timing of a shot. region_row_stats and
 * beam_structure reduce a rectangle of an image to a mean, a row step and a column spread;
 * shafts_verdict judges such numbers by the scene's rules; shafts_check brings them together for a
 * capture and the off shot stored beside it. The remaining tests cover when that off shot is
 * taken: 34 settled frames before the capture, with the shafts held back until then. ShaftsApp
 * plays this through in a small app that counts one frame per update.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/shafts_checks.hpp"
#include "client/scene_harness/table.hpp"
#include "client/sky/shafts.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_shafts_test {
namespace {

namespace fs = std::filesystem;

// The edges are fractions of the image, and the far ones are exclusive: on 100 x 100 the hall
// spans 57 - 43 = 14 columns and 58 - 41 = 17 rows, which are the divisors used below.
constexpr BeamRect HALL{0.43f, 0.41f, 0.57f, 0.58f};
constexpr BeamRect GROVE{0.2f, 0.3f, 0.8f, 0.6f};

// Four bytes per pixel with the fourth set to 255, so the test images differ only in their colour
// bytes.
std::vector<std::uint8_t> grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

void set_grey(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    px[i] = px[i + 1] = px[i + 2] = v;
}

// Expected values go through the same luma function as the measures, so the tests need not repeat
// its weights.
double g(std::uint8_t v) { return luma(v, v, v); }

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

TEST(ShaftsRegionRowStats, MeansTheRowsOfTheRectangleAndTakesTheLargestStepBetweenNeighbours) {
    // 100 x 100 and the hall's rectangle: columns 43..56, rows 41..57.
    std::vector<std::uint8_t> rows = grey(100, 100, 0);
    // Row y has the grey level y, so neighbouring rows differ by 1/255 and the mean over rows 41
    // to 57 is that of the middle row, 49/255.
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) set_grey(rows, 100, x, y, static_cast<std::uint8_t>(y));
    double sum = 0.0;
    for (std::uint8_t y = 41; y <= 57; ++y) sum += g(y);
    const RowStats ramp = region_row_stats(rows, 100, 100, HALL);
    EXPECT_DOUBLE_EQ(ramp.mean, sum / 17.0);
    EXPECT_NEAR(ramp.step, 1.0 / 255.0, 1e-12);

    // One bright pixel in a row moves that row's mean by its share of the 14 columns; outside, nothing.
    std::vector<std::uint8_t> dot = grey(100, 100, 50);
    // 140 levels over 14 columns raise row 45 by 10 levels, which is the step; shared among 17
    // rows, the mean rises by 10/17 of a level. The next two pixels lie one column left of the
    // rectangle and one row under it, so a bound off by one would show.
    set_grey(dot, 100, 50, 45, 50 + 140);
    set_grey(dot, 100, 42, 45, 255);
    set_grey(dot, 100, 50, 58, 255);
    const RowStats one = region_row_stats(dot, 100, 100, HALL);
    EXPECT_NEAR(one.step, (g(190) - g(50)) / 14.0, 1e-12);
    EXPECT_NEAR(one.mean, g(50) + (g(190) - g(50)) / 14.0 / 17.0, 1e-12);
}

TEST(ShaftsRegionRowStats, ACollapsedRectangleGivesZeros) {
    // A rectangle without pixels must give 0 and not 0/0. At width 1 the hall's columns run from 0
    // to 0 while its rows remain. The last case does hold pixels, since NaN and -1 both start at
    // 0, so its mean is the image's own level.
    const struct {
        std::uint32_t w, h;
        BeamRect beam;
        double mean;
    } cases[] = {
        {1, 1, HALL, 0.0},                          // no rows
        {1, 100, HALL, 0.0},                        // rows, no columns: each row mean is 0
        {100, 100, {0.2f, 1.5f, 0.8f, 2.0f}, 0.0},  // starts below the image: the start is taken unclamped
        {100, 100, {0.0f, 0.6f, 1.0f, 0.6f}, 0.0},  // one edge
        {100, 100, {std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.015f, 0.015f}, g(80)},  // NaN, negative: 0
    };
    for (const auto& c : cases) {
        const RowStats s = region_row_stats(grey(c.w, c.h, 80), c.w, c.h, c.beam);
        EXPECT_DOUBLE_EQ(s.mean, c.mean) << c.w << "x" << c.h << " y0 " << c.beam.y0;
        EXPECT_EQ(s.step, 0.0);
    }
    // With no columns there is nothing to spread, and the result is 0 although the two images
    // differ by 80 levels.
    EXPECT_EQ(beam_structure(grey(1, 100, 80), grey(1, 100, 0), 1, 100, HALL), 0.0);
}

TEST(ShaftsBeamStructure, IsTheSpreadOfTheColumnsDifferencesNotTheirLevel) {
    // 10 x 10, the grove's rectangle: columns 2..7, rows 3..5.
    const std::vector<std::uint8_t> off = grey(10, 10, 40);
    EXPECT_NEAR(beam_structure(grey(10, 10, 90), off, 10, 10, GROVE), 0.0, 1e-12) << "an even lift has no structure";
    std::vector<std::uint8_t> stripes = grey(10, 10, 40);
    // Columns 2, 4 and 6 out of the six are 20 levels up. The mean difference is 10 and each
    // column lies 10 away from it, so the spread is 10 levels.
    for (std::uint32_t x = 2; x < 8; x += 2)
        for (std::uint32_t y = 0; y < 10; ++y) set_grey(stripes, 10, x, y, 60);
    // Half the columns 20 grey levels up: a spread of half that.
    EXPECT_NEAR(beam_structure(stripes, off, 10, 10, GROVE), (g(60) - g(40)) / 2.0, 1e-12);
}

TEST(ShaftsVerdict, JudgesEachSceneByItsOwnRulesAtAndPastTheBounds) {
    const double b = 4.0 / 255.0;
    // Values on a bound pass, and they are compared before rounding: 0.5749 / 0.5 = 1.1498 fails
    // although it prints as 1.150. For the hall, gain and row step share one message, the lift
    // follows after a semicolon, and a structure of 1.0 changes nothing. The grove is judged on
    // structure alone, so a beam darker than its reference with a row step of 1.0 still passes.
    const struct {
        ShaftsRules rules;
        double beam, step, reference, structure;
        std::optional<std::string> failure;
    } cases[] = {
        {ShaftsRules::Hall, 0.575, b, 0.5, 0.0, std::nullopt},  // gain 1.15 and row step 4/255 exactly
        {ShaftsRules::Hall, 5.0 / 255.0, 0.0, 0.0, 0.0, std::nullopt},  // lift 5/255 exactly, gain on the floor
        {ShaftsRules::Hall, 0.5749, 0.0, 0.5, 0.0, "shafts: beam gain 1.150 < 1.15"},
        {ShaftsRules::Hall, 0.6, 4.01 / 255.0, 0.5, 0.0, "shafts: row step 4.01/255 > 4/255"},
        {ShaftsRules::Hall, 4.99 / 255.0, 0.0, 0.0, 0.0, "shafts: beam lift 4.99/255 < 5/255"},
        {ShaftsRules::Hall, 0.5, 5.0 / 255.0, 0.5, 1.0,
         "shafts: beam gain 1.000 < 1.15, row step 5.00/255 > 4/255; shafts: beam lift 0.00/255 < 5/255"},
        {ShaftsRules::Hall, 0.5, 5.0 / 255.0, 0.45, 0.0, "shafts: beam gain 1.111 < 1.15, row step 5.00/255 > 4/255"},
        {ShaftsRules::Grove, 0.1, 1.0, 0.5, 1.5 / 255.0, std::nullopt},  // never the hall's rules
        {ShaftsRules::Grove, 0.9, 0.0, 0.1, 1.49 / 255.0, "shafts: beam structure 1.49/255 < 1.5/255"},
    };
    for (const auto& c : cases) {
        const auto got = shafts_verdict(c.rules, c.beam, c.step, c.reference, c.structure);
        EXPECT_EQ(got, c.failure) << c.beam << " " << c.step << " " << c.reference << " " << c.structure;
    }
}

struct Shot {
    ScratchDir dir;
    fs::path capture() const { return dir.path / "shafts.png"; }
    // The name is the capture's stem plus "-off", in the same folder, which is where the check
    // looks. ASSERT_TRUE leaves only this helper when saving fails; the calling test runs on.
    void save_off(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) const {
        ASSERT_TRUE(renderer::image::save_png(dir.path / "shafts-off.png", {w, h, std::move(px)}));
    }
};

TEST(ShaftsCheck, WithoutAnOffShotLogsTheBeamAndPasses) {
    const Shot shot;
    // Nothing was saved to compare with, so the beam is logged without off values and no rule is
    // applied.
    const ShaftsResult r = shafts_check("shafts", grey(100, 100, 51), 100, 100, shot.capture());
    EXPECT_FALSE(r.failure);
    ASSERT_EQ(r.info.size(), 1u);
    EXPECT_EQ(r.info[0], "scene shafts: beam luma 51.00/255 row step 0.00/255 (no shafts on this preset)");
    // "pan" is not a shafts scene and gets neither a log line nor a verdict.
    const ShaftsResult other = shafts_check("pan", grey(4, 4, 0), 4, 4, shot.capture());
    EXPECT_TRUE(other.info.empty());
    EXPECT_FALSE(other.failure);
}

TEST(ShaftsCheck, AnOffShotOfAnotherSizeOrUnreadableFailsBeforeAnyLuma) {
    const Shot shot;
    shot.save_off(101, 100, grey(101, 100, 10));
    // The off shot is found from the capture's path and not from the scene's name: shafts-forest
    // reads shafts-off.png here. One extra column is enough to refuse it.
    const ShaftsResult sized = shafts_check("shafts-forest", grey(100, 100, 200), 100, 100, shot.capture());
    EXPECT_EQ(sized.failure, (shot.dir.path / "shafts-off.png").string() + ": size [101, 100] != [100, 100]");
    EXPECT_TRUE(sized.info.empty());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the check opens the file.
    std::ofstream(shot.dir.path / "shafts-off.png", std::ios::binary | std::ios::trunc) << "not a png";
    const ShaftsResult broken = shafts_check("shafts", grey(100, 100, 200), 100, 100, shot.capture());
    ASSERT_TRUE(broken.failure);
    EXPECT_TRUE(broken.failure->starts_with((shot.dir.path / "shafts-off.png").string() + ": ")) << *broken.failure;
}

TEST(ShaftsCheck, LogsEveryValueForBothScenesAndJudgesEachByItsRules) {
    const Shot shot;
    shot.save_off(100, 100, grey(100, 100, 40));
    // 60 over 40 gives a gain of 1.5 and a lift of 20/255, both above the hall's bounds, and a
    // flat image has no row step.
    const ShaftsResult hall = shafts_check("shafts", grey(100, 100, 60), 100, 100, shot.capture());
    EXPECT_FALSE(hall.failure) << *hall.failure;
    ASSERT_EQ(hall.info.size(), 1u);
    EXPECT_EQ(hall.info[0],
              "scene shafts: beam luma 60.00/255 off 40.00/255 gain 1.500 (min 1.15) row step 0.00/255 off 0.00/255 "
              "(max 4/255) lift 20.00/255 (min 5/255, hall) structure 0.00/255 (min 1.5/255, grove)");
    // The same even lift has no structure across the grove's beam.
    const ShaftsResult grove = shafts_check("shafts-forest", grey(100, 100, 60), 100, 100, shot.capture());
    EXPECT_EQ(grove.failure, "shafts: beam structure 0.00/255 < 1.5/255");
    ASSERT_EQ(grove.info.size(), 1u);
    EXPECT_TRUE(grove.info[0].starts_with("scene shafts-forest: beam luma 60.00/255 off 40.00/255 gain 1.500")) << grove.info[0];
    // Beams in every other column pass the grove; bands in every other row fail the hall's row step
    // and the grove only on its structure.
    std::vector<std::uint8_t> beams = grey(100, 100, 40);
    for (std::uint32_t x = 0; x < 100; x += 2)
        for (std::uint32_t y = 0; y < 100; ++y) set_grey(beams, 100, x, y, 50);
    EXPECT_FALSE(shafts_check("shafts-forest", beams, 100, 100, shot.capture()).failure);
    // Rows alternate between 90 and 80 over an off level of 40, so gain and lift are well above
    // their bounds and the hall fails on the step of 10 alone. Down each column the average is the
    // same, which leaves the grove no spread.
    std::vector<std::uint8_t> bands = grey(100, 100, 80);
    for (std::uint32_t y = 0; y < 100; y += 2)
        for (std::uint32_t x = 0; x < 100; ++x) set_grey(bands, 100, x, y, 90);
    EXPECT_EQ(shafts_check("shafts", bands, 100, 100, shot.capture()).failure, "shafts: row step 10.00/255 > 4/255");
    EXPECT_EQ(shafts_check("shafts-forest", bands, 100, 100, shot.capture()).failure, "shafts: beam structure 0.00/255 < 1.5/255");
}

TEST(ShaftsOffShot, IsDueOnceAt34SettledFramesBeforeTheCaptureUnderTheHighPresetOnly) {
    // The shot is due when settled + 34 equals settle_frames: 91 + 34 = 125, and 0 + 34 = 34. A
    // run of 33 frames is too short for the lead, and 33 - 34 wraps to 4294967295 in 32 bits; the
    // last case makes sure that such a count does not match.
    const struct {
        bool settling;
        std::uint32_t settled, settle_frames;
        bool due;
    } cases[] = {
        {true, 91, 125, true}, {true, 90, 125, false}, {true, 92, 125, false}, {false, 91, 125, false},
        {true, 0, 34, true},   {true, 0, 33, false},   {true, 4294967295u, 33, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shafts_off_shot_due(c.settling, c.settled, c.settle_frames), c.due) << c.settled << " of " << c.settle_frames;
    EXPECT_TRUE(shafts_off_shot_planned("shafts", "high"));
    EXPECT_TRUE(shafts_off_shot_planned("shafts-forest", "high"));
    EXPECT_FALSE(shafts_off_shot_planned("shafts", "raster-high"));
    EXPECT_FALSE(shafts_off_shot_planned("pan", "high"));
    // The camera draws the lead up to the shot's frame, where the runner's count stands at 92.
    EXPECT_FALSE(shafts_off_shot_draws(55, 125, 36));
    // The lead of 36 frames ends at 92, one past the due count of 91, so drawing starts at 92 - 36
    // = 56. Both ends are included.
    EXPECT_TRUE(shafts_off_shot_draws(56, 125, 36));
    EXPECT_TRUE(shafts_off_shot_draws(92, 125, 36));
    EXPECT_FALSE(shafts_off_shot_draws(93, 125, 36));
    EXPECT_FALSE(shafts_off_shot_draws(0, 33, 36));
}

// The scene's set-up in an app whose stand-in runner only counts settled frames.
struct ShaftsApp {
    ScratchDir dir;
    engine::App app;
    ShaftsApp(std::string_view scene, std::string_view preset) {
        app.add_plugin(engine::MinimalPlugins{{1, 1, 1}});
        SceneRun run;
        run.capture_path = dir.path / (std::string(scene) + ".png");
        // The lookup is read without a test, so the scene name has to be in the table.
        run.row = scene_row_by_name(scene)->row;
        run.settle_frames = 125;
        app.insert_resource(std::move(run));
        app.insert_resource(app::CaptureTarget{});
        // The file must exist before the scene is added, because adding it is what deletes a
        // leftover shot.
        std::ofstream(dir.path / (std::string(scene) + "-off.png")) << "stale";
        add_shafts_scene(app, scene, preset, false, dir.path / (std::string(scene) + ".png"));
        app.add_systems(engine::PostUpdate, engine::system("client::scenes::app::run_scene_checks", [](engine::World& w) {
                            ++w.resource_mut<SceneRun>().counter;
                        }));
        app.finish();
        app.cleanup();
    }
    std::size_t shots() {
        // The request resource may not exist, which counts as no shots.
        const auto* r = app.world().get_resource<app::ScreenshotRequests>();
        return r ? r->pending.size() : 0;
    }
};

TEST(ShaftsOffShot, TheHighPresetShootsTheHeldViewOnceThenLetsTheShaftsDraw) {
    ShaftsApp high("shafts-forest", "high");
    EXPECT_FALSE(fs::exists(high.dir.path / "shafts-forest-off.png")) << "a stale off shot goes at build";
    ASSERT_TRUE(high.app.world().has_resource<sky::ShaftsHeld>());
    while (high.app.world().resource<SceneRun>().counter < 91) high.app.update();
    EXPECT_EQ(high.shots(), 0u);
    EXPECT_TRUE(high.app.world().has_resource<sky::ShaftsHeld>());
    // The update that starts with the count at 91 asks for the shot and leaves the count at 92.
    // The hold is gone after the same update, so the shafts have the remaining frames to draw
    // before the capture.
    high.app.update();
    ASSERT_EQ(high.shots(), 1u);
    EXPECT_EQ(high.app.world().resource<app::ScreenshotRequests>().pending[0].path, high.dir.path / "shafts-forest-off.png");
    EXPECT_FALSE(high.app.world().has_resource<sky::ShaftsHeld>());
    // A settle break brings the count round again: no second shot.
    high.app.world().resource_mut<SceneRun>().counter = 0;
    while (high.app.world().resource<SceneRun>().counter < 125) high.app.update();
    EXPECT_EQ(high.shots(), 1u);

    ShaftsApp raster("shafts", "raster-high");
    EXPECT_FALSE(fs::exists(raster.dir.path / "shafts-off.png")) << "deleted under every preset";
    // raster-high plans no off shot, so nothing is held back and passing 91 asks for nothing.
    EXPECT_FALSE(raster.app.world().has_resource<sky::ShaftsHeld>());
    while (raster.app.world().resource<SceneRun>().counter < 125) raster.app.update();
    EXPECT_EQ(raster.shots(), 0u);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_shafts_test
