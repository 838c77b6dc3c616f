/*
 * Checks the measures that judge horizon, fog, contrast and pinholes in a capture, and the order
 * in which stone_and_exposure_checks runs them. view_of supplies the camera and small painted
 * images play the capture; over the empty world, ground distances follow from eye height and
 * pitch. The order test records which hand-over callbacks ran and which families were judged,
 * since the first failure has to end the call. The last two tests take horizon_measure, which
 * finds its silhouette in the pixels, through to its verdict and JSON line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/horizon_checks.hpp"
#include "client/scene_harness/horizon_measure.hpp"
#include "client/scene_harness/stone_exposure.hpp"
#include "client/scenes/kit/toy_render.hpp"
#include "client/scenes/kit/view_measures.hpp"

namespace client::scene_harness::scene_harness_stone_exposure_test {
namespace {

namespace kit = scenes::kit;

// The views look out over an empty world, whose rays fall onto the ground plane y = 0.
const game::mirror::ClientWorld EMPTY;

// Positive pitch looks up and negative down. The sun stands at 30 degrees, high enough for the
// band check, and fixture_kind and far_tiles keep their defaults unless a test sets them.
SceneView view_of(std::string_view name, std::uint32_t w, std::uint32_t h, float pitch_deg, float eye_y, float fog) {
    SceneView v;
    v.name = name;
    v.rotation = glm::angleAxis(glm::radians(pitch_deg), glm::vec3(1, 0, 0));
    v.eye = {0.5f, eye_y, 0.5f};
    v.width = w;
    v.height = h;
    v.sun_elevation_deg = 30.0f;
    v.fog_distance = fog;
    return v;
}

std::vector<std::uint8_t> grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

// Paints the rows from "from" up to but not including "to", and leaves alpha as it is.
void paint_rows(std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t from, std::uint32_t to, std::uint8_t v) {
    for (std::size_t i = std::size_t{from} * w * 4; i < std::size_t{to} * w * 4; i += 4) img[i] = img[i + 1] = img[i + 2] = v;
}

// Level from 10 m up, 48 rows: the ground plane shows from row 24 down, and row 28 lies 92 to 117 m out.
TEST(HorizonChecks, FoggedSilhouetteColumnsNeedTheFogFourRowsUnderTheSilhouette) {
    // Row 24 + 4 = 28 is at least 92 m out, past the fog at 50 m, so all 64 columns count. With
    // fog at 200 m the same row, 117 m out at most, is still clear and no column does.
    const auto columns = fogged_silhouette_columns(view_of("coast", 64, 48, 0.0f, 10.0f, 50.0f), EMPTY);
    ASSERT_EQ(columns.size(), 64u);
    EXPECT_EQ(columns.front(), (SilhouetteColumn{0, 24}));
    EXPECT_TRUE(fogged_silhouette_columns(view_of("coast", 64, 48, 0.0f, 10.0f, 200.0f), EMPTY).empty());
    // Looking 27 degrees up puts the silhouette at row 45, within four rows of the bottom: it never counts.
    EXPECT_TRUE(fogged_silhouette_columns(view_of("coast", 64, 48, 27.0f, 10.0f, 50.0f), EMPTY).empty());
}

TEST(HorizonChecks, TheHorizonCheckJudgesDefaultWorldsWithoutFarTilesAndTheHorizonScene) {
    const game::mirror::LodStore tiles;
    struct Case {
        const char* what;
        std::string_view name;
        std::uint8_t kind;
        bool far;
        std::uint32_t width;
        std::optional<std::string> failure;
    };
    // Each column of these views is fogged, so the image width is the number of columns judged. An
    // empty LodStore is enough to switch the check off, except for the horizon scene, which is
    // judged whatever its fixture and tiles.
    const Case cases[] = {
        {"64 columns pass", "overview", 0, false, 64, std::nullopt},
        {"63 fail", "overview", 0, false, 63, "horizon check: 63 fogged-silhouette columns < 64"},
        {"far tiles skip it", "overview", 0, true, 63, std::nullopt},
        {"another fixture skips it", "coast", 2, false, 63, std::nullopt},
        {"but not for horizon", "horizon", 2, true, 63, "horizon check: 63 fogged-silhouette columns < 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneView v = view_of(c.name, c.width, 48, 0.0f, 10.0f, 50.0f);
        v.fixture_kind = c.kind;
        v.far_tiles = c.far ? &tiles : nullptr;
        EXPECT_EQ(horizon_check(v, fogged_silhouette_columns(v, EMPTY).size()), c.failure);
    }
}

TEST(HorizonChecks, TheBandCheckFailsAStepOverFourFromFiveDegreesOfSun) {
    SceneView v = view_of("coast", 64, 48, 0.0f, 10.0f, 50.0f);
    auto img = grey(64, 48, 100);
    // Row 24 is the first ground row, so the painted edge lies on the silhouette and the step is
    // 105 - 100 = 5. The lower half of the 48 rows starts there too, which leaves it one flat grey
    // with a contrast of 0.
    paint_rows(img, 64, 24, 48, 105);  // 5/255 across the silhouette
    const HorizonMeasures m = horizon_measures(img, v, EMPTY);
    ASSERT_EQ(m.columns.size(), 64u);
    EXPECT_NEAR(m.step * 255.0, 5.0, 1e-9);
    EXPECT_EQ(horizon_measures_line("coast", m),
              "scene coast: horizon step 5.00/255 (max 4/255) over 64 fogged-silhouette columns; lower-half local contrast "
              "0.00/255");
    // 5.0 degrees is judged and 4.9 is not. With fewer than 64 columns the band check gives no
    // failure, even for the same step.
    v.sun_elevation_deg = 5.0f;
    EXPECT_EQ(horizon_band_check(v, m.columns.size(), m.step), "horizon band: step 5.00/255 > 4/255");
    v.sun_elevation_deg = 4.9f;
    EXPECT_EQ(horizon_band_check(v, m.columns.size(), m.step), std::nullopt);
    v.sun_elevation_deg = 5.0f;
    EXPECT_EQ(horizon_band_check(v, 63, m.step), std::nullopt);
}

TEST(HorizonChecks, WashedOutIsStrictlyUnderItsBound) {
    const game::mirror::LodStore tiles;
    SceneView v = view_of("ground-level", 64, 48, 0.0f, 10.0f, 50.0f);
    // 0.04705882353 is a hair above 12/255 and passes, while 0.0469 * 255 = 11.96 fails. Far tiles
    // lower the bound to 10.92/255, which lets 0.0469 through and still stops 0.0428, or
    // 10.91/255.
    EXPECT_EQ(washed_out_check(v, 0.04705882353), std::nullopt);
    EXPECT_EQ(washed_out_check(v, 0.0469), "washed out: lower-half local contrast 11.96/255 < 12.00/255");
    v.far_tiles = &tiles;
    EXPECT_EQ(washed_out_check(v, 0.0469), std::nullopt);
    EXPECT_EQ(washed_out_check(v, 0.0428), "washed out: lower-half local contrast 10.91/255 < 10.92/255");
}

// Looking straight down from 10 m, both tiles of the lower half have their corners on near ground.
// In the level view no tile qualifies; the contrast is then 0 and the check fails, so a view
// without near ground does not pass by having nothing to measure.
TEST(HorizonChecks, NearContrastCountsOnlyTilesWhoseCornersSeeGroundWithin30m) {
    // Half the lower half's pixels black, half white: contrast 0.5 on each tile.
    auto img = grey(128, 128, 0);
    // The width is even and p advances by 2, so this turns the even columns white and gives each
    // tile the same vertical stripes.
    for (std::size_t p = 128 * 64; p < 128 * 128; p += 2) img[p * 4] = img[p * 4 + 1] = img[p * 4 + 2] = 255;
    std::vector<std::string> info;
    EXPECT_EQ(near_contrast_check(img, view_of("ground-level", 128, 128, -90.0f, 10.0f, 50.0f), EMPTY, info), std::nullopt);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "scene ground-level: near contrast (≤ 30 m) 127.500/255 over 2 tiles; parent 9.900/255 (keyed by height "
                       "0, 0 = fallback)");
    // Looking level from 2 m up, the lower half's top corners see the ground far past 30 m.
    EXPECT_EQ(near_contrast_check(img, view_of("ground-level", 128, 128, 0.0f, 2.0f, 50.0f), EMPTY, info),
              "near contrast: 0.000/255 over 0 tiles not above the parent's 9.900/255");
}

// From 100 m up, 45 degrees down, fog at 200 m: every band from 40 m holds well over 50 samples.
struct FogCase {
    const char* what;
    float fog;
    int shade;  // 0 flat, 1 brighter with distance, 2 only band 2 bright
    std::optional<std::string> failure;
};

TEST(HorizonChecks, TheFogGradientWantsFiveFullBandsThatNeverTurn) {
    // Five bands of 32 m starting at 40 m end at 40 + 5 * 32 = 200 m, the fog distance of the
    // first three cases. Fog at 40 m leaves band 0 without samples. Band 2 covers 104 to 136 m;
    // when it alone is bright, the luma rises and then falls again, which is the turn the check
    // refuses.
    const FogCase cases[] = {
        {"flat is monotone", 200.0f, 0, std::nullopt},
        {"rising", 200.0f, 1, std::nullopt},
        {"one bright band", 200.0f, 2, "fog gradient: band lumas not monotone: [20.0, 20.0, 200.0, 20.0, 20.0]/255"},
        {"fog within 40 m", 40.0f, 0, "fog gradient: band 0 has 0 samples < 50"},
    };
    for (const FogCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SceneView v = view_of("horizon", 480, 480, -45.0f, 100.0f, c.fog);
        const auto img = kit::toy_render(v.rotation, v.width, v.height, [&](glm::vec3 d, std::uint32_t x, std::uint32_t y) {
            // Only pixels with both coordinates divisible by 8 are sampled. The others are black,
            // so reading them would pull the band lumas away from the expected values.
            if (x % 8 != 0 || y % 8 != 0) return std::array<std::uint8_t, 3>{0, 0, 0};  // never sampled
            const kit::TerrainReach r = kit::terrain_distance(v.eye, d, c.fog, EMPTY, nullptr);
            const double band = std::floor((r.distance - 40.0) / 32.0);
            // The rising shades are 20, 60, 100, 140 and 180. The clamp keeps distances outside
            // the five bands from giving a value that does not fit in a byte.
            const auto v8 = static_cast<std::uint8_t>(c.shade == 0 ? 20 : c.shade == 1 ? 20 + 40 * std::clamp(band, 0.0, 4.0)
                                                                                        : (band == 2.0 ? 200 : 20));
            return std::array<std::uint8_t, 3>{v8, v8, v8};
        });
        std::vector<std::string> info;
        EXPECT_EQ(fog_gradient_check(img, v, EMPTY, info), c.failure);
        // The line with the band values is logged for the failing cases as well.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_TRUE(info[0].starts_with(fmt::format("scene horizon: fog gradient (luma/255, samples) over 5 bands 40..{} m: [(",
                                                    c.fog)))
            << info[0];
    }
}

// The bright pixels sit in column 5 at rows 5, 11, 17 and so on, too far apart to be each other's
// neighbours. n can be at most 6: the sixth lies on row 35, while a seventh would fall on row 41
// of a 40-row image, past the end of the buffer.
std::vector<std::uint8_t> with_pinholes(int n) {
    auto img = grey(40, 40, 50);
    for (int i = 0; i < n; ++i) {
        const std::size_t p = (std::size_t{5} + 6 * static_cast<std::size_t>(i)) * 40 + 5;
        img[p * 4] = img[p * 4 + 1] = img[p * 4 + 2] = 100;  // 50/255 over its neighbours
    }
    img[0] = img[1] = img[2] = 255;  // the border is never a pinhole
    return img;
}

TEST(StoneExposure, FivePinholesPassAndSixFail) {
    std::vector<std::string> info;
    EXPECT_EQ(pinhole_check(with_pinholes(5), 40, 40, info), std::nullopt);
    EXPECT_EQ(info.back(), "pinholes 5 (max 5)");
    EXPECT_EQ(pinhole_check(with_pinholes(6), 40, 40, info), "pinholes: 6 > 5");
}

TEST(StoneExposure, APinholeIsALonePixelMoreThanFortyStepsOverEachNeighbour) {
    struct Case {
        const char* what;
        std::uint32_t x, y, w;  // the bright run's start and width on a 9 x 9 image
        std::uint8_t ground, bright;
        std::uint64_t count;
    };
    // In the pair each pixel has an equally bright neighbour, so neither stands out. 61 - 20 = 41
    // is the smallest step that counts.
    const Case cases[] = {
        {"a lone pixel", 4, 4, 1, 20, 120, 1},
        {"on the border", 0, 4, 1, 20, 120, 0},
        {"a 2 x 1 pair", 4, 4, 2, 20, 120, 0},
        {"41 steps over", 4, 4, 1, 20, 61, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = grey(9, 9, c.ground);
        for (std::uint32_t i = 0; i < c.w; ++i) {
            const std::size_t p = (std::size_t{c.y} * 9 + c.x + i) * 4;
            img[p] = img[p + 1] = img[p + 2] = c.bright;
        }
        EXPECT_EQ(pinhole_count(img, 9, 9), c.count);
    }
    // Exactly 40 steps over is no pinhole at any level.
    for (int g = 0; g + 40 <= 255; ++g) {
        // A 3 x 3 image has one pixel off the border, the centre, whose bytes start at 4 * 4 = 16.
        // The loop tries the levels 0 to 215 because rounding in a floating-point luma could lift
        // a difference of 40 over the bound at some of them.
        auto img = grey(3, 3, static_cast<std::uint8_t>(g));
        img[16] = img[17] = img[18] = static_cast<std::uint8_t>(g + 40);
        EXPECT_EQ(pinhole_count(img, 3, 3), 0u) << "level " << g;
    }
    // An empty image has no interior to walk. With unsigned sizes, width - 1 would wrap round
    // here, so this case needs its own answer.
    EXPECT_EQ(pinhole_count({}, 0, 0), 0u);
}

struct Calls {
    std::vector<std::string> made;
    // The callbacks keep a pointer to this object, which must therefore outlive the returned
    // hand-overs. looks_failure is copied into its callback, and the other two report success.
    StoneExposureHandOvers hand_overs(std::optional<std::string> looks_failure = std::nullopt) {
        return {[this] { made.emplace_back("flame"); return std::optional<std::string>(); },
                [this, looks_failure] { made.emplace_back("looks"); return looks_failure; },
                [this] { made.emplace_back("fire"); return std::optional<std::string>(); }};
    }
};

TEST(StoneExposure, RunsItsFamiliesInOrderAndTheFirstFailureEndsTheCall) {
    struct Case {
        const char* what;
        SceneView view;
        std::vector<std::uint8_t> pixels;
        std::optional<std::string> looks_failure;
        std::optional<std::string> failure;
        std::vector<std::string> made, judged;
    };
    // Fog at 5000 m leaves no fogged column, and 40 columns would be under 64 in any case. The
    // kinds 2 and 11 keep the horizon check away from the other three views, so those get as far
    // as their own families.
    SceneView overview = view_of("overview", 40, 40, 0.0f, 10.0f, 5000.0f);
    SceneView coast = view_of("coast", 40, 40, 0.0f, 10.0f, 5000.0f);
    coast.fixture_kind = 2;
    SceneView level = view_of("ground-level", 40, 40, 0.0f, 10.0f, 5000.0f);
    level.fixture_kind = 2;
    SceneView fire = view_of("fire", 40, 40, 0.0f, 10.0f, 5000.0f);
    fire.fixture_kind = 11;
    // made and judged show how far the call came. A failed hand-over ends the call without being
    // listed in judged. The overview image has six pinholes, yet the horizon check fails first, so
    // neither the looks nor the pinholes are reached.
    const Case cases[] = {
        {"a name in no table runs the hand-overs only", coast, grey(40, 40, 60), std::nullopt, std::nullopt,
         {"looks", "fire"}, {}},
        {"a failed look ends it before the fire looks", coast, grey(40, 40, 60), "walls: x", "walls: x", {"looks"}, {}},
        {"ground-level: washed out stops it before the looks", level, grey(40, 40, 60), std::nullopt,
         "washed out: lower-half local contrast 0.00/255 < 12.00/255", {}, {"washed out"}},
        {"fire: the flame exposure first", fire, grey(40, 40, 60), std::nullopt, std::nullopt, {"flame", "looks", "fire"}, {}},
        // A 40-column default world without far tiles has too few fogged columns.
        {"overview: the horizon check", overview, with_pinholes(6), std::nullopt,
         "horizon check: 0 fogged-silhouette columns < 64", {}, {"horizon"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calls calls;
        std::vector<std::string> judged, info;
        EXPECT_EQ(stone_and_exposure_checks(c.pixels, c.view, EMPTY, 0, calls.hand_overs(c.looks_failure), judged, info),
                  c.failure);
        EXPECT_EQ(calls.made, c.made);
        EXPECT_EQ(judged, c.judged);
        ASSERT_FALSE(info.empty());
        // The horizon measures are logged first, even when the very first check ends the call.
        EXPECT_TRUE(info[0].starts_with(fmt::format("scene {}: horizon step ", c.view.name)));
    }
    // With its silhouette judged elsewhere (far tiles), "overview" reaches its pinholes after the fire looks.
    const game::mirror::LodStore tiles;
    // The image has the same six pinholes as in the table. With the horizon check skipped, the
    // call passes both hand-overs and fails on the pinholes instead.
    overview.far_tiles = &tiles;
    Calls calls;
    std::vector<std::string> judged, info;
    EXPECT_EQ(stone_and_exposure_checks(with_pinholes(6), overview, EMPTY, 0, calls.hand_overs(), judged, info),
              "pinholes: 6 > 5");
    EXPECT_EQ(calls.made, (std::vector<std::string>{"looks", "fire"}));
    EXPECT_EQ(judged, (std::vector<std::string>{"pinholes"}));
}

TEST(StoneExposure, TheBandCheckJudgesOnlyUnderASunFiveDegreesUp) {
    SceneView v = view_of("coast", 64, 48, 0.0f, 10.0f, 50.0f);
    v.fixture_kind = 2;
    auto img = grey(64, 48, 100);
    paint_rows(img, 64, 24, 48, 105);
    // The picture is the same both times, with a step of 5/255; only the sun's height decides
    // whether it is judged. At -25 degrees the family is not listed in judged either.
    for (const float sun : {30.0f, -25.0f}) {
        SCOPED_TRACE(sun);
        v.sun_elevation_deg = sun;
        Calls calls;
        std::vector<std::string> judged, info;
        const auto failed = stone_and_exposure_checks(img, v, EMPTY, 0, calls.hand_overs(), judged, info);
        if (sun > 0.0f) {
            EXPECT_EQ(failed, "horizon band: step 5.00/255 > 4/255");
            EXPECT_EQ(judged, (std::vector<std::string>{"horizon band"}));
        } else {
            EXPECT_EQ(failed, std::nullopt);
            EXPECT_TRUE(judged.empty());
        }
    }
}

TEST(HorizonMeasure, FindsTheSilhouetteAndTheSkyUnderIt) {
    // Column 0: the sky's 100 to row 99, ground 200 below but for 30 rows within 2 of the sky and
    // one 3 off. Column 1: sky to the bottom. Column 2: a step of exactly 4 at row 50. Column 3:
    // steps of 3 only. Column 4: its first step at row 2.
    const std::uint32_t w = 5, h = 400;
    auto img = grey(w, h, 100);
    const auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = img.data() + (std::size_t{y} * w + x) * 4;
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (std::uint32_t y = 100; y < h; ++y) set(0, y, 200, 200, 200);
    for (std::uint32_t y = 200; y < 230; ++y) set(0, y, 102, 98, 102);
    set(0, 230, 103, 100, 100);
    for (std::uint32_t y = 50; y < h; ++y) set(2, y, 104, 100, 100);
    for (std::uint32_t y = 0; y < h; ++y) set(3, y, static_cast<std::uint8_t>(100 + 3 * (y % 2)), 100, 100);
    for (std::uint32_t y = 2; y < h; ++y) set(4, y, 200, 100, 100);
    // Only columns 0 and 2 count. A step of 4 is enough for an edge and the steps of 3 in column 3
    // are not, while the edge at row 2 in column 4 is left out in spite of its size.
    const HorizonMeasure m = horizon_measure(img, w, h, {}, glm::vec3(0.0f), 2048);
    EXPECT_EQ(m.silhouette_columns, 2u);
    EXPECT_DOUBLE_EQ(m.horizon_gap, 30.0 / 650.0);  // 300 rows under column 0's edge, 350 under column 2's
    EXPECT_EQ(m.farthest_lod_m, 0.0f);
    // The gap of 30/650, about 4.6 %, is over its own bound of 1 % too, but the number of columns
    // is judged first.
    EXPECT_EQ(horizon_verdict(m), "horizon gap: 2 silhouette columns < 64");
}

TEST(HorizonMeasure, ReachesFarColumnsWithinTheHorizonAndAKilometre) {
    // Level-1 tiles: columns 2 m wide, tiles 64 m. Column 0 of tile x 46 centres on x = 2945 and
    // of tile 48 on 3073; both top out at the camera's height.
    std::vector<std::uint8_t> heights(1024, 63);
    const std::vector<ShownFarTile> tiles{{1, 46, 0, heights}, {1, 48, 0, heights}};
    // Tile 46 starts at 46 * 64 = 2944, and its last column centres on 3007, which gives the
    // distance just over 3000. Tile 48 has the same heights but lies past the reach of the
    // measure, so it must not raise the result to 3073.
    HorizonMeasure m = horizon_measure(grey(4, 8, 100), 4, 8, tiles, glm::vec3(0.0f, 0.0f, 1.0f), 2048);
    EXPECT_GT(m.farthest_lod_m, 3000.0f);
    EXPECT_LT(m.farthest_lod_m, 3072.0f);
    // A flat image has no silhouette, so the measure is filled in by hand to reach the rules
    // behind the column count: first the gap, then the distance.
    m.silhouette_columns = 64;
    EXPECT_EQ(horizon_verdict(m), std::nullopt);
    m.horizon_gap = 0.0101;
    EXPECT_EQ(horizon_verdict(m), "horizon gap: 1.010 % sky under the silhouette > 1 %");
    m.horizon_gap = 0.0;
    // The least distance wanted is 0.95 * 2048 = 1945.6 m, and the gap is back at 0 so that this
    // rule is the one that fails.
    m.farthest_lod_m = 1900.0f;
    EXPECT_EQ(horizon_verdict(m), "farthest LOD cell 1900 m < 1945.6 m (0.95 H)");
    EXPECT_EQ(horizon_json_line(m),
              "{\"horizon_m\": 2048, \"horizon_gap\": 0.000000, \"silhouette_columns\": 64, \"farthest_lod_m\": 1900.0}\n");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_stone_exposure_test
