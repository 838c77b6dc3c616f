#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/steps_edge.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/water_look.hpp"
#include "client/scenes/kit/capture.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "client/scenes/kit/toy_render.hpp"
#include "client/tests/rgba_pixels.hpp"

namespace client_scene_water_steps_checks_test {

namespace {

using namespace client::scene_harness;
using client::scenes::kit::RayHit;
using client::scenes::kit::walk_cells;
using client_test::filled;
using client_test::set_pixel;

using Rgb = std::array<std::uint8_t, 3>;

CaptureCamera camera_of(std::string_view scene) {
    const CameraTransform t = scene_camera(*scene_row_by_name(scene)->row, 42);
    return {t.rotation, t.translation};
}

TEST(SceneCellWalk, StartsStepsAndStopsAsTheGridWalkDoes) {
    const auto solid_at = [](glm::ivec3 want) { return [want](glm::ivec3 c) { return c == want; }; };
    const glm::vec3 o(0.5f, 0.5f, 0.5f), x(1.0f, 0.0f, 0.0f);
    RayHit h = walk_cells(o, x, 10.0f, solid_at({0, 0, 0}));
    EXPECT_TRUE(h.hit);
    EXPECT_EQ(h.normal, glm::ivec3(0));
    EXPECT_EQ(h.distance, 0.0f);
    h = walk_cells(o, x * 3.0f, 10.0f, solid_at({3, 0, 0}));
    EXPECT_TRUE(h.hit);
    EXPECT_EQ(h.normal, glm::ivec3(-1, 0, 0));
    EXPECT_FLOAT_EQ(h.distance, 2.5f);
    // A boundary at exactly the length still lets its cell be tested; one beyond does not.
    EXPECT_TRUE(walk_cells(o, x, 2.5f, solid_at({3, 0, 0})).hit);
    EXPECT_FALSE(walk_cells(o, x, 2.0f, solid_at({3, 0, 0})).hit);
    EXPECT_FALSE(walk_cells(o, glm::vec3(0.0f), 10.0f, solid_at({0, 0, 0})).hit);
    EXPECT_FALSE(walk_cells(glm::vec3(NAN, 0.5f, 0.5f), x, 10.0f, solid_at({0, 0, 0})).hit);

    // Along a cell edge the walk takes x before y, and y before z.
    std::vector<glm::ivec3> cells;
    walk_cells(glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(1.0f, 1.0f, 1.0f), 3.5f, [&](glm::ivec3 c) {
        cells.push_back(c);
        return false;
    });
    const std::vector<glm::ivec3> want{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}};
    EXPECT_EQ(cells, want);
}

TEST(SceneCheckText, PrintsLumasOnTheByteScaleAndRecordNumbersWithADecimal) {
    EXPECT_EQ(client::scenes::kit::on_255(0.5, 1), "127.5/255");
    EXPECT_EQ(client::scenes::kit::on_255(3.3 / 255.0, 3), "3.300/255");
    EXPECT_EQ(client::scenes::kit::record_number(1.0), "1.0");
    EXPECT_EQ(client::scenes::kit::record_number(0.25), "0.25");
    EXPECT_EQ(client::scenes::kit::record_number(0.1 + 0.2), "0.30000000000000004");
    const auto missing = client::scenes::kit::load_capture("/nonexistent/shot.png", "pan static shot");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("pan static shot: ")) << missing.error();
}

// A grey picture whose rows are the given levels (the row's level everywhere).
std::vector<std::uint8_t> rows_of(std::uint32_t w, const std::vector<int>& levels) {
    std::vector<std::uint8_t> img;
    for (const int v : levels)
        for (std::uint32_t x = 0; x < w; ++x)
            img.insert(img.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
    return img;
}

TEST(WaterLine, FindsTheDarkestRowOfTheMiddleWindow) {
    // 640 x 360: columns 192..447, rows 150..287; profile index 3 is row 153.
    std::vector<int> levels(360, 100);
    levels[149] = 40;  // above the window: never judged
    levels[153] = 97;  // a dip of 3/255 at the window's first judged row
    auto img = rows_of(640, levels);
    auto line = darkest_water_line(img, 640, 360);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->row, 153u);
    EXPECT_NEAR(line->dip * 255.0, 3.0, 1e-9);
    EXPECT_FALSE(water_line_check("lake", img, 640, 360));
    // Two equal dips: the lower row is reported; a dip of 4/255 fails with its row.
    levels[200] = levels[260] = 96;
    img = rows_of(640, levels);
    EXPECT_EQ(water_line_check("lake", img, 640, 360),
              "water_line: row 260 lies 4.000/255 under its neighbours 3 rows "
              "away (max 3.3/255): a seam line across "
              "the water");
    // Only the lake is judged; a seam outside the middle columns is not seen.
    EXPECT_FALSE(water_line_check("shoreline", img, 640, 360));
    auto edge = filled(640, 360, 100, 100, 100);
    for (std::uint32_t x = 0; x < 192; ++x) set_pixel(edge, 640, x, 200, 0, 0, 0);
    EXPECT_FALSE(water_line_check("lake", edge, 640, 360));
    // A smooth gradient has no dip; a window under 7 rows is too short to judge.
    std::vector<int> ramp(360);
    for (int y = 0; y < 360; ++y) ramp[static_cast<std::size_t>(y)] = y / 2;
    line = darkest_water_line(rows_of(640, ramp), 640, 360);
    ASSERT_TRUE(line);
    EXPECT_LE(line->dip, 0.0);
    EXPECT_EQ(water_line_check("lake", filled(640, 16, 90, 90, 90), 640, 16), "water_line: image too short");
}

TEST(UnderwaterColour, NeedsLightAndBlueNotBelowRed) {
    const struct {
        Rgb rgb;
        std::optional<std::string> failure;
    } cases[] = {
        {{60, 60, 60}, std::nullopt},  // equal red and blue pass
        {{41, 41, 41}, std::nullopt},
        {{39, 39, 39}, "underwater: mean luma 39.0/255 < 40/255"},
        {{80, 60, 70}, "underwater: mean blue 70.0 < mean red 80.0"},
        {{30, 50, 200}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto img = filled(8, 8, c.rgb[0], c.rgb[1], c.rgb[2]);
        EXPECT_EQ(underwater_colour_check("underwater", img), c.failure) << int(c.rgb[0]);
        EXPECT_FALSE(underwater_colour_check("lake", img));
    }
}

// The underwater view drawn by angle from the vertical: `window` inside the critical angle,
// `outside` beyond it, for rays that rise.
std::vector<std::uint8_t> snell_picture(const CaptureCamera& cam, std::uint32_t w, std::uint32_t h, std::uint8_t window,
                                        std::uint8_t outside) {
    return client::scenes::kit::toy_render(cam.rotation, w, h, [&](glm::vec3 d, std::uint32_t, std::uint32_t) -> Rgb {
        if (d.y <= 0.0f) return {20, 30, 40};
        const std::uint8_t v = std::acos(d.y) * 57.29578f < 48.753468f ? window : outside;
        return {v, v, v};
    });
}

TEST(SnellWindow, TheWindowMustOutshineTheMirroredSurface) {
    const CaptureCamera cam = camera_of("underwater");
    auto img = snell_picture(cam, 960, 540, 180, 60);
    const SnellWindow s = snell_window(img, 960, 540, cam);
    EXPECT_NEAR(s.window * 255.0, 180.0, 1e-6);
    EXPECT_NEAR(s.outside * 255.0, 60.0, 1e-6);
    EXPECT_EQ(s.rim_distortion, 0.0);
    for (const std::uint64_t n : s.samples) EXPECT_GE(n, 1000u);
    EXPECT_FALSE(snell_window_check("underwater", img, 960, 540, cam));
    // 1.5 times passes; a dark window fails with its ratio.
    EXPECT_FALSE(snell_window_check("underwater", snell_picture(cam, 960, 540, 90, 60), 960, 540, cam));
    EXPECT_EQ(snell_window_check("underwater", snell_picture(cam, 960, 540, 60, 200), 960, 540, cam),
              "underwater: Snell window 0.30 × outside < 1.5");
    EXPECT_FALSE(snell_window_check("lake", snell_picture(cam, 960, 540, 60, 200), 960, 540, cam));
    // Looking down, no ray meets the surface.
    CaptureCamera down = cam;
    down.rotation = glm::angleAxis(-1.5f, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(snell_window_check("underwater", filled(96, 54, 90, 90, 90), 96, 54, down),
              "underwater: crop samples [0, 0, 0] < 1000");
    EXPECT_EQ(snell_record({0.5, 0.25, 1.0, {1, 2, 3}}),
              "SnellWindow { window: 0.5, outside: 0.25, rim_distortion: 1.0, "
              "samples: [1, 2, 3] }");
}

TEST(BoxMean, RepeatsTheEndValuesAndMatchesTheWindowSum) {
    std::vector<double> out(3);
    box_mean_1d(std::vector<double>{0, 0, 5}, 2, out);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[2], (0 + 0 + 5 + 5 + 5) / 5.0);
    // The running sum against the window summed afresh, radii shorter and longer than the list.
    const std::vector<double> values{3, 9, 1, 4, 4, 0, 7, 2};
    const auto n = static_cast<int>(values.size());
    for (const std::uint32_t r : {1u, 3u, 10u}) {
        std::vector<double> got(values.size());
        box_mean_1d(values, r, got);
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int k = -static_cast<int>(r); k <= static_cast<int>(r); ++k)
                sum += values[static_cast<std::size_t>(std::clamp(i + k, 0, n - 1))];
            EXPECT_NEAR(got[static_cast<std::size_t>(i)], sum / (2.0 * r + 1.0), 1e-12) << "r " << r << " i " << i;
        }
    }
}

// A 1280 x 720 sea of one grey (the crop is x 650..949, y 475..624; blobs of 10 pixels and more
// count) with dark w x h patches at the given crop offsets.
struct Patch {
    std::uint32_t x, y, w, h;
};
std::vector<std::uint8_t> sea_with(const std::vector<Patch>& patches) {
    auto img = filled(1280, 720, 120, 150, 180);
    for (const Patch& p : patches)
        for (std::uint32_t y = 0; y < p.h; ++y)
            for (std::uint32_t x = 0; x < p.w; ++x) set_pixel(img, 1280, 650 + p.x + x, 475 + p.y + y, 40, 50, 60);
    return img;
}

TEST(SeaCrop, AtMostTwoDarkBlobsOfTenPixelsInTheCoastsCrop) {
    struct Case {
        std::vector<Patch> patches;
        std::vector<std::uint64_t> sizes;
        const char* failure;
    };
    const std::vector<Patch> nine{{0, 0, 10, 1},   {20, 0, 2, 5},   {40, 0, 5, 2},  {60, 0, 1, 10}, {80, 0, 3, 4},
                                  {100, 0, 11, 1}, {120, 0, 2, 6},  {140, 0, 4, 4}, {160, 0, 5, 3}};
    const Case cases[] = {
        {{}, {}, nullptr},
        // Two kept blobs pass; 9-pixel blobs are not kept, wherever they lie.
        {{{10, 10, 5, 2}, {50, 50, 4, 3}, {100, 20, 3, 3}, {200, 100, 9, 1}}, {12, 10}, nullptr},
        {{{10, 10, 5, 2}, {50, 50, 4, 3}, {200, 100, 4, 5}}, {20, 12, 10},
         "coast: 3 dark blobs in the sea crop (max 2), sizes [20, 12, 10] px"},
        // Pixels that touch only at a corner are two blobs, of 9 pixels each here.
        {{{0, 0, 3, 3}, {3, 3, 3, 3}}, {}, nullptr},
        // Nine kept blobs: the first eight sizes are listed.
        {nine, {16, 15, 12, 12, 11, 10, 10, 10, 10},
         "coast: 9 dark blobs in the sea crop (max 2), sizes [16, 15, 12, 12, 11, 10, 10, 10] px"},
    };
    for (const Case& c : cases) {
        const auto img = sea_with(c.patches);
        const auto blobs = sea_dark_blobs(img, 1280, 720);
        ASSERT_TRUE(blobs);
        EXPECT_EQ(blobs->sizes, c.sizes) << c.patches.size() << " patches";
        std::uint64_t dark = 0;
        for (const Patch& p : c.patches) dark += std::uint64_t{p.w} * p.h;
        EXPECT_NEAR(blobs->dark_share, static_cast<double>(dark) / 45000.0, 1e-12);
        const auto verdict = sea_crop_check("coast", img, 1280, 720);
        if (c.failure == nullptr) {
            EXPECT_FALSE(verdict) << *verdict;
        } else {
            EXPECT_EQ(verdict, std::string(c.failure));
        }
        EXPECT_FALSE(sea_crop_check("lake", img, 1280, 720));
    }
    // Dark patches just outside the crop are not seen.
    auto outside = filled(1280, 720, 120, 150, 180);
    for (const auto& [x, y] : {std::pair{640u, 480u}, {950u, 480u}, {700u, 465u}, {700u, 625u}})
        for (std::uint32_t k = 0; k < 20; ++k) set_pixel(outside, 1280, x + k % 10, y + k / 10, 0, 0, 0);
    EXPECT_EQ(sea_dark_blobs(outside, 1280, 720)->dark_share, 0.0);
    EXPECT_EQ(sea_crop_check("coast", filled(4, 4, 90, 90, 90), 4, 4),
              "coast: a 4x4 capture is too small for the sea crop (min 5x5)");
    EXPECT_EQ(dark_blobs_record({{812, 40}, 0.012}), "DarkBlobs { sizes: [812, 40], dark_share: 0.012 }");
}

// The steps view drawn from the fixture's boxes: the lowest step's top `rim`, other ground
// `ground`, sides and sky darker.
std::vector<std::uint8_t> steps_picture(const CaptureCamera& cam, std::uint32_t w, std::uint32_t h, std::uint8_t rim,
                                        std::uint8_t ground) {
    return client::scenes::kit::toy_render(cam.rotation, w, h, [&](glm::vec3 d, std::uint32_t, std::uint32_t) -> Rgb {
        const RayHit hit = steps_fixture_raycast(cam.translation, d, 400.0f);
        if (!hit.hit) return {120, 160, 220};
        if (hit.normal != glm::ivec3(0, 1, 0)) return {70, 70, 70};
        const bool step_top =
            hit.cell.y == 65 && hit.cell.x >= -7 && hit.cell.x <= 0 && hit.cell.z >= -4 && hit.cell.z <= 1;
        const std::uint8_t v = step_top ? rim : ground;
        return {v, v, v};
    });
}

TEST(StepsEdge, GroundBeyondTheEdgeOutshinesTheRim) {
    const glm::vec3 sun = scene_sun_direction(30.0f, 35.0f);
    const CaptureCamera cam = camera_of("steps-32");
    const RayHit inside = steps_fixture_raycast({0.5f, 64.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 10.0f);
    EXPECT_TRUE(inside.hit);
    EXPECT_EQ(inside.normal, glm::ivec3(0));

    const auto img = steps_picture(cam, 960, 540, 100, 109);
    const StepEdge e = measure_step_edge(img, 960, 540, cam, sun);
    EXPECT_GE(e.columns, STEP_EDGE_COLUMNS_MIN);
    EXPECT_NEAR(e.rim * 255.0, 100.0, 1e-6);
    EXPECT_NEAR(e.beyond * 255.0, 109.0, 1e-6);
    EXPECT_FALSE(steps_edge_check("steps-32", img, 960, 540, cam, sun));
    EXPECT_EQ(steps_edge_check("steps-32", steps_picture(cam, 960, 540, 100, 107), 960, 540, cam, sun),
              "step edge: ratio 1.070 < 1.08");
    // Other names are not served; with the sun behind the steps' own shadow no column counts, nor
    // when the edge lies out of view.
    EXPECT_FALSE(steps_edge_check("steps", img, 960, 540, cam, sun));
    EXPECT_FALSE(steps_edge_check("steps-64", img, 960, 540, cam, sun));
    EXPECT_EQ(steps_edge_check("steps-32", img, 960, 540, cam, glm::vec3(1.0f, 0.2f, 0.0f) / std::sqrt(1.04f)),
              "step edge: 0 columns < 24");
    CaptureCamera away = cam;
    away.rotation = glm::angleAxis(3.14159265f, glm::vec3(0.0f, 1.0f, 0.0f)) * cam.rotation;
    EXPECT_EQ(steps_edge_check("steps-32", img, 960, 540, away, sun), "step edge: 0 columns < 24");
}

// From steps-96's eye the edge spans some 38 of 1280 columns, but the three-block step beside the
// lowest one (z -10..-5) shades its rim wherever z < -4 + 2 cot 35° cos 30° = -1.53: the sunlit
// rim, 3.53 of the edge's 6 blocks, is 22 columns wide at 1280 x 720 and 32 at 1920 x 1080. The
// count comes from rays alone, so a flat picture serves, and past the count it fails on its ratio.
TEST(StepsEdge, TheTallerStepsShadowNarrowsTheDistantViewsEdge) {
    const glm::vec3 sun = scene_sun_direction(30.0f, 35.0f);
    const CaptureCamera cam = camera_of("steps-96");
    struct Case {
        std::uint32_t w, h, columns;
        const char* failure;
    };
    for (const Case c : {Case{1280, 720, 22, "step edge: 22 columns < 24"},
                         Case{1920, 1080, 32, "step edge: ratio 1.000 < 1.08"}}) {
        SCOPED_TRACE(c.w);
        const auto img = filled(c.w, c.h, 100, 100, 100);
        EXPECT_EQ(measure_step_edge(img, c.w, c.h, cam, sun).columns, c.columns);
        EXPECT_EQ(steps_edge_check("steps-96", img, c.w, c.h, cam, sun), c.failure);
    }
}

}  // namespace

}  // namespace client_scene_water_steps_checks_test
