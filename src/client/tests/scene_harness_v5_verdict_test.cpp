// The terrain-v5 spot scenes' verdict on made-up views and pixels: the rows of each scene's table,
// the woodland's grass variants and flowers, the cavern's block-light pages, the control that must
// fail a row, the one failure text and the report beside the capture.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "client/scene_harness/light_page_slot.hpp"
#include "client/scene_harness/v5_verdict.hpp"
#include "platform/tests/temp_dir.hpp"
#include "voxel_core/blocks.hpp"

namespace client_scene_harness_v5_verdict_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace client::scene_harness;

// A view of `rays` rays whose hits are `n` blocks of each listed id.
SurfaceView view_of(std::vector<std::pair<std::uint16_t, int>> counts, std::uint64_t rays = 1000) {
    // The ray count is stored apart from the hits, so it need not match them: DESERT_V5 below has
    // 1000 rays and 100 hits. The shares divide by the hits, which makes its 30 sand blocks 0.3
    // and not 0.03.
    SurfaceView v{rays, {}};
    for (const auto& [id, n] : counts)
        for (int i = 0; i < n; ++i) v.hits.push_back({ProbeKind::Block, id, {0, 70, 0}});
    return v;
}

// The returned source ignores the camera and the size it is asked for. It holds both views by
// copy, so temporaries may be passed in, and it hands them back in the order v5, then the
// terrain-v4 control.
ViewSource fixed(SurfaceView v5, SurfaceView v4) {
    return [v5, v4](const CaptureCamera&, std::uint32_t, std::uint32_t) {
        return std::expected<std::pair<SurfaceView, SurfaceView>, std::string>(std::pair{v5, v4});
    };
}

// Desert ground that passes every row, and a stone-only control that fails two.
const SurfaceView DESERT_V5 = view_of({{blocks::STONE, 50}, {blocks::SAND, 30}, {blocks::SANDSTONE, 20}});
const SurfaceView STONE_ONLY = view_of({{blocks::STONE, 100}});

// One run's surroundings: a temp directory for the report, an 8 by 8 RGBA image and the info
// lines. The image starts all black, which is too dark for a flower pixel, so a test that wants
// flowers has to paint them in before it calls run.
struct Spot {
    platform_test::TempDir dir;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(8 * 8 * 4, 0);
    std::vector<std::string> info;

    std::optional<std::string> run(std::string_view scene, const ViewSource& views) {
        // The report lands beside this png path under the same stem with .json, which is where
        // report() looks for it. No scene world is passed, so the cavern scene fails its cave
        // light check in run whatever its views hold.
        const SpotCapture capture{scene, pixels, 8, 8, dir / (std::string(scene) + ".png"), {}, nullptr};
        return v5_spot_checks(capture, views, info);
    }
    base::json::Value report(std::string_view scene) const {
        // A text that does not parse gives a default Value instead of an error, so a test should
        // check for an object before it dereferences what at_pointer returns.
        auto doc = base::json::parse(platform_test::slurp(dir / (std::string(scene) + ".json")));
        return doc ? *doc : base::json::Value();
    }
    // The whole line must match, numbers and verdict word included; part of a line is not found.
    bool logged(const std::string& line) const { return std::ranges::find(info, line) != info.end(); }
};

TEST(V5Verdict, SceneTablesGrassVariantsAndTheirTexts) {
    struct Case {
        const char* scene;
        SurfaceView view;
        std::vector<std::string> failures;
    };
    // Most counts sit on a bound or one hit past it, since the bounds are inclusive. In the first
    // woodland case 4 LOG and 1 BIRCH_LOG of 1000 hits are exactly 0.005 and 0.001, and 190 GRASS
    // with 10 GRASS_DRY give 0.2 and two variants at 0.01 or more. In the next one 9 GRASS_LUSH
    // are 0.009, so a single variant is left.
    const Case cases[] = {
        {"v5-transition",
         view_of({{blocks::SAND, 10}, {blocks::GRASS, 20}, {blocks::LEAVES, 3}, {blocks::STONE, 67}}),
         {}},
        {"v5-transition",
         view_of({{blocks::SAND, 10}, {blocks::GRASS, 20}, {blocks::LEAVES, 3}, {blocks::SNOW, 1}, {blocks::STONE, 66}}),
         {"snow 0.0100 outside 0..=0"}},
        {"v5-desert",
         view_of({{blocks::STONE, 25}, {blocks::SAND, 61}, {blocks::CLAY, 3}, {blocks::DIRT, 11}}),
         {"sand+red_sand 0.6100 outside 0.1..=0.6"}},
        {"v5-desert", view_of({{blocks::COBBLESTONE, 24}, {blocks::RED_SAND, 10}, {blocks::RED_SANDSTONE, 66}}),
         {"gravel+stone+cobblestone 0.2400 outside 0.25..=1"}},
        {"v5-cavern-glow", view_of({{blocks::DEEPSLATE, 300}, {blocks::TUFF, 100}, {blocks::MAGMA, 2}, {blocks::STONE, 598}}),
         {}},
        {"v5-cavern-glow", view_of({{blocks::DEEPSLATE, 400}, {blocks::GLOW_CRYSTAL, 1}, {blocks::STONE, 599}}),
         {"glow_crystal+magma 0.0010 outside 0.002..=1"}},
        {"v5-woodland",
         view_of({{blocks::LEAVES, 50}, {blocks::LOG, 4}, {blocks::BIRCH_LOG, 1}, {blocks::GRASS, 190}, {blocks::GRASS_DRY, 10},
                  {blocks::STONE, 745}}),
         {}},
        {"v5-woodland",
         view_of({{blocks::LEAVES_DRY, 50}, {blocks::LOG, 5}, {blocks::GRASS, 191}, {blocks::GRASS_LUSH, 9}, {blocks::DIRT, 745}}),
         {"birch_log 0.0000 outside 0.001..=1", "1 grass variants >= 0.01"}},
        {"v5-woodland", view_of({}, 40),
         {"leaves+leaves_dry 0.0000 outside 0.05..=1", "log+birch_log 0.0000 outside 0.005..=1",
          "birch_log 0.0000 outside 0.001..=1", "grass+grass_lush+grass_dry 0.0000 outside 0.2..=1",
          "0 grass variants >= 0.01"}},
    };
    // The last case has 40 rays and no hits: its shares must come out as 0.0000 and fail their
    // rows, not divide by zero.
    for (const Case& c : cases) {
        std::vector<std::string> info;
        EXPECT_EQ(surface_view_failures(c.scene, "v5", c.view, info), c.failures) << c.scene << " " << info.front();
    }
    std::vector<std::string> info;
    // Index 7 is the woodland case with LEAVES_DRY, so a case put in before it shifts what is read
    // here. The terrain-v4 label runs the same rows and changes just the label in the lines.
    // info[0] is the list of shares and the rows follow in table order, which puts birch_log, the
    // third row, at info[3].
    surface_view_failures("v5-woodland", "v4", cases[7].view, info);
    EXPECT_EQ(info.back(), "scene v5-woodland: share v4 grass variants >= 0.01: 1 [0.1910, 0.0090, 0.0000] (>= 2) FAIL");
    EXPECT_EQ(info[3], "scene v5-woodland: share v4 birch_log 0.0000 (0.001..=1) FAIL");
}

TEST(V5Verdict, OutsideTheSevenNothingIsJudgedOrWritten) {
    Spot spot;
    // Empty views would fail the share rows of a judged scene, as the empty woodland case shows,
    // so getting no failure here means that the views were not judged.
    EXPECT_EQ(spot.run("v5-coast", fixed({}, {})), std::nullopt);
    EXPECT_EQ(spot.run("v5-overview", fixed({}, {})), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(spot.dir.path()));
    EXPECT_TRUE(spot.info.empty());
}

TEST(V5Verdict, APassingDesertWritesItsSortedReport) {
    // The light page slot is shared by the whole process and keeps what an earlier test stored. It
    // is emptied first so that the report says "n/a" below.
    store_light_page_stats(std::nullopt);
    Spot spot;
    EXPECT_EQ(spot.run("v5-desert", fixed(DESERT_V5, STONE_ONLY)), std::nullopt);
    EXPECT_TRUE(spot.logged("scene v5-desert: non-vacuous: terrain-v4 fails 2 row(s)"));
    const std::string text = platform_test::slurp(spot.dir / "v5-desert.json");
    EXPECT_EQ(text.substr(0, 16), "{\n  \"light\": {\n ") << "two-space indent";
    const base::json::Value doc = spot.report("v5-desert");
    ASSERT_TRUE(doc.is_object()) << text;
    std::vector<std::string> keys;
    for (const auto& [k, v] : *doc.as_object()) keys.push_back(k);
    // There is no "flowers" key: the desert's report leaves that part out, while the woodland's
    // has it.
    EXPECT_EQ(keys, (std::vector<std::string>{"light", "scene", "seed", "shares", "worldgen"}));
    EXPECT_EQ(*doc.at_pointer("/worldgen")->as_string(), "terrain-v5");
    EXPECT_EQ(doc.at_pointer("/seed")->as_u64(), 42u);
    EXPECT_EQ(*doc.at_pointer("/light/pages_peak")->as_string(), "n/a");
    EXPECT_EQ(doc.at_pointer("/shares/v5/rays")->as_u64(), 1000u);
    EXPECT_EQ(doc.at_pointer("/shares/v5/hits")->as_u64(), 100u);
    EXPECT_EQ(doc.at_pointer("/shares/v5/by_name/sand")->as_f64(), 0.3);
    EXPECT_EQ(doc.at_pointer("/shares/v5/failed_rows")->size(), 0u);
    // Failed rows of the control are what the verdict wants, so they stand in the report although
    // the scene passes.
    EXPECT_EQ(doc.at_pointer("/shares/v4/failed_rows")->size(), 2u);
    const base::json::Object& by_name = *doc.at_pointer("/shares/v5/by_name")->as_object();
    EXPECT_EQ(by_name.front().first, "sand") << "names ascending, not by share";
}

TEST(V5Verdict, FailuresComeBackAsOneTextInTheirOrder) {
    store_light_page_stats(std::nullopt);
    Spot spot;
    // No grass, no leaves and some snow: three rows fail; the control passes every row as well.
    const SurfaceView bare = view_of({{blocks::SAND, 50}, {blocks::SNOW, 50}});
    // Row failures come first in table order and the control's failure last, joined by "; " after
    // one scene prefix. The control has 0.5 grass, 0.2 leaves and no snow, so none of its rows
    // fails and that is a failure in itself.
    EXPECT_EQ(spot.run("v5-transition", fixed(bare, view_of({{blocks::SAND, 30}, {blocks::GRASS, 50}, {blocks::LEAVES, 20}}))),
              "v5-transition: grass+grass_lush+grass_dry 0.0000 outside 0.2..=1; leaves+leaves_dry 0.0000 outside 0.03..=1; "
              "snow 0.5000 outside 0..=0; non-vacuous: every share row passes over terrain-v4");
    // The report is written for a failing scene too, with its failed rows in it.
    const base::json::Value report = spot.report("v5-transition");
    EXPECT_EQ(report.at_pointer("/shares/v5/failed_rows")->size(), 3u);
    Spot failed_cast;
    const ViewSource no_worker = [](const CaptureCamera&, std::uint32_t, std::uint32_t) {
        return std::expected<std::pair<SurfaceView, SurfaceView>, std::string>(std::unexpected("v4 view: no worker thread"));
    };
    // When the source gives an error there are no views to judge, and its text comes back alone
    // behind the scene's name.
    EXPECT_EQ(failed_cast.run("v5-valley", no_worker), "v5-valley: v4 view: no worker thread");
}

TEST(V5Verdict, TheCavernsBlockLightPages) {
    // GLOW_CRYSTAL at 0.1 passes its row and the stone-only control fails it, so the share rows
    // add nothing to the failures below and just the light checks speak.
    const SurfaceView glow = view_of({{blocks::DEEPSLATE, 90}, {blocks::GLOW_CRYSTAL, 10}});
    struct Case {
        // The pair is denied pages first, then the peak.
        std::optional<LightPagePair> stats;
        std::optional<std::string> failure;
    };
    // Without a scene world the cave light checks fail first; the page rule follows them.
    const Case cases[] = {
        {std::nullopt, "v5-cavern-glow: cave light: no scene world; no block light"},
        {LightPagePair{0, 768}, "v5-cavern-glow: cave light: no scene world"},
        {LightPagePair{0, 769}, "v5-cavern-glow: cave light: no scene world; light.pages_peak 769 > 768"},
        {LightPagePair{3, 900}, "v5-cavern-glow: cave light: no scene world; light.pages_denied 3 > 0; light.pages_peak 900 > 768"},
    };
    // A peak of 768 is still allowed and 769 is not, and a single denied page is too many. An
    // empty slot counts as no block light, which is a failure in this scene.
    for (const Case& c : cases) {
        store_light_page_stats(c.stats);
        Spot spot;
        EXPECT_EQ(spot.run("v5-cavern-glow", fixed(glow, STONE_ONLY)), c.failure);
        const base::json::Value report = spot.report("v5-cavern-glow");
        const base::json::Value* peak = report.at_pointer("/light/pages_peak");
        ASSERT_NE(peak, nullptr);
        // Without stats the report holds the text "n/a", which does not read as a number, so both
        // sides are empty.
        EXPECT_EQ(peak->as_u64(), c.stats ? std::optional<std::uint64_t>(c.stats->peak) : std::nullopt);
    }
    // Other scenes only report the pages.
    store_light_page_stats(LightPagePair{5, 2000});
    Spot desert;
    // 5 denied pages and a peak of 2000 would both fail the cavern, yet the desert passes and logs
    // them.
    EXPECT_EQ(desert.run("v5-desert", fixed(DESERT_V5, STONE_ONLY)), std::nullopt);
    EXPECT_TRUE(desert.logged("scene v5-desert: light.pages_denied 5 light.pages_peak 2000"));
    store_light_page_stats(std::nullopt);
}

TEST(V5Verdict, FlowerPixelsByBrightnessSaturationAndHue) {
    struct Case {
        std::uint8_t r, g, b;
        bool flower;
    };
    // Hue is in degrees and passes below 12 or from 255 up. With red the largest it is 60 * (g -
    // b) / chroma: 60 * 50 / 255 = 11.8 passes, 60 * 51 / 255 = 12 does not. With blue the
    // largest, 240 + 60 * 50 / 200 = 255 passes. Pink gives -11.8, which becomes 348.2.
    const Case cases[] = {
        {255, 50, 0, true},   {255, 51, 0, false},  // hue just under 12, and 12
        {50, 0, 200, true},   {49, 0, 200, false},  // hue 255, just under
        {255, 0, 50, true},                         // pink: a negative hue raised by 360
        {40, 0, 0, true},     {39, 0, 0, false},    // brightness
        {100, 55, 55, true},  {100, 56, 56, false}, // saturation: chroma 0.45 of the max
        {0, 200, 0, false},   {0, 0, 200, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(4 * 4 * 4, 0);
        // The other pixels stay black and fail on brightness, so the count is this pixel's verdict
        // alone. Its alpha stays 0 and plays no part.
        px[0] = c.r, px[1] = c.g, px[2] = c.b;
        EXPECT_EQ(flower_pixels(px, 4, 4), c.flower ? 1u : 0u) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
    std::vector<std::uint8_t> px(4 * 4 * 4, 0);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 255;
    EXPECT_EQ(flower_pixels(px, 4, 4), 4u) << "every second pixel of every second row";
    // The last sampled pixel starts at byte 40: without its blue byte it is skipped.
    EXPECT_EQ(flower_pixels(std::span(px).first(42), 4, 4), 3u);
    // Bytes 40 to 42 hold the colour, so 43 bytes are enough and the missing alpha byte does not
    // matter.
    EXPECT_EQ(flower_pixels(std::span(px).first(43), 4, 4), 4u);
}

TEST(V5Verdict, TheWoodlandsFlowers) {
    store_light_page_stats(std::nullopt);
    // GRASS at 0.3 and GRASS_LUSH at 0.085 make the two variants, and the other rows pass as well,
    // so the flower share alone decides the verdict.
    const SurfaceView wood = view_of({{blocks::LEAVES, 100}, {blocks::LOG, 10}, {blocks::BIRCH_LOG, 5}, {blocks::GRASS, 300},
                                      {blocks::GRASS_LUSH, 85}, {blocks::DIRT, 500}});  // 1000 hits
    Spot none;
    EXPECT_EQ(none.run("v5-woodland", fixed(wood, STONE_ONLY)), "v5-woodland: flower pixels 0.0000 < 0.002");
    EXPECT_TRUE(none.logged("scene v5-woodland: flower pixels 0 of 1000 hits 0.0000 (>= 0.002) FAIL"));
    // Two flower pixels in 1000 hits is the bound itself.
    Spot two;
    // Bytes 0 and 8 are the pixels at x 0 and x 2 of the first row, both on the sampled grid. Red
    // at x 1 would not be counted. The share divides by the view's hits, not by the pixels: 2 /
    // 1000 = 0.002.
    two.pixels[0] = 255, two.pixels[2 * 4] = 255;
    EXPECT_EQ(two.run("v5-woodland", fixed(wood, STONE_ONLY)), std::nullopt);
    const base::json::Value doc = two.report("v5-woodland");
    EXPECT_EQ(doc.at_pointer("/flowers/pixels")->as_u64(), 2u);
    EXPECT_EQ(doc.at_pointer("/flowers/hits")->as_u64(), 1000u);
    EXPECT_EQ(doc.at_pointer("/flowers/share")->as_f64(), 0.002);
    EXPECT_EQ(doc.at_pointer("/flowers/min")->as_f64(), 0.002);
}

TEST(V5Verdict, AReportThatCannotBeWrittenIsTheFailure) {
    Spot spot;
    // The "missing" directory is never created, so the report cannot be opened for writing. This
    // scene has no share table, so the empty views add no failure of their own.
    const SpotCapture capture{"v5-cave-dark", spot.pixels, 8, 8, spot.dir / "missing" / "v5-cave-dark.png", {}, nullptr};
    const std::optional<std::string> failure = v5_spot_checks(capture, fixed({}, {}), spot.info);
    ASSERT_TRUE(failure.has_value());
    // This failure starts with the report's path, not with the scene's name. The reason after the
    // colon is left open.
    EXPECT_TRUE(failure->starts_with((spot.dir / "missing" / "v5-cave-dark.json").string() + ": ")) << *failure;
}

}  // namespace

}  // namespace client_scene_harness_v5_verdict_test
