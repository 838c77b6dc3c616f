/*
 * Feeds the night scenes' checks small painted pictures whose star count, moon brightness, sky
 * steps and grey faces are known in advance, then compares the counts and the exact verdict texts.
 * The picture checks judge in order: too few stars ends the verdict before the moon or the moonlit
 * faces are looked at, so tests of those later steps start from star_lattice to get past the star
 * count. The verdict functions are also called directly with made-up numbers to pin their limits.
 * Tests that load reference captures work in their own scratch folders, which they empty first and
 * remove at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/night_checks.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_night_test {
namespace {

namespace fs = std::filesystem;

using client_test::filled;
using client_test::set_pixel;

// A camera looking straight up: every pixel of a small picture is high in the sky.
const glm::quat UP = glm::angleAxis(std::numbers::pi_v<float> / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
const glm::quat DOWN = glm::angleAxis(-std::numbers::pi_v<float> / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));

// Paints columns x0 to x0 + n - 1 and rows y0 to y0 + n - 1. Nothing is clipped here, so the
// square has to fit the picture.
void square(std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t x0, std::uint32_t y0, std::uint32_t n,
            std::uint8_t v) {
    for (std::uint32_t y = y0; y < y0 + n; ++y)
        for (std::uint32_t x = x0; x < x0 + n; ++x) set_pixel(img, w, x, y, v, v, v);
}

TEST(StarMaxima, CountsSharpMaximaOnceAndOnlyHighInTheSky) {
    struct Case {
        const char* what;
        std::uint8_t ground;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stars;  // pixels set to `star`
        std::uint8_t star;
        std::uint64_t want;
    };
    // Two rules are pinned: a star must stand at least 20 levels above the ring around it (120
    // over 100 counts, 119 does not), and of equal neighbours just one counts, whether they lie in
    // a row or in a column.
    const Case cases[] = {
        {"one white pixel on black", 0, {{7, 7}}, 255, 1},
        {"two equal pixels side by side count once", 0, {{7, 7}, {8, 7}}, 255, 1},
        {"two equal pixels one above the other count once", 0, {{7, 7}, {7, 8}}, 255, 1},
        {"21 levels over a grey ring", 100, {{7, 7}}, 121, 1},
        {"20 levels over the ring is enough", 100, {{7, 7}}, 120, 1},
        {"19 levels over the ring is not", 100, {{7, 7}}, 119, 0},
        {"two stars apart", 0, {{4, 4}, {10, 10}}, 255, 2},
        {"none on a flat sky", 60, {}, 0, 0},
    };
    for (const Case& c : cases) {
        auto img = filled(15, 15, c.ground, c.ground, c.ground);
        for (const auto& [x, y] : c.stars) set_pixel(img, 15, x, y, c.star, c.star, c.star);
        EXPECT_EQ(count_star_maxima(img, 15, 15, UP), c.want) << c.what;
    }
    // A bright 5 x 5 square counts once, at its top-left pixel.
    auto block = filled(15, 15, 0, 0, 0);
    square(block, 15, 5, 5, 5, 255);
    EXPECT_EQ(count_star_maxima(block, 15, 15, UP), 1u);
    // The predicate chooses which pixels may count. Refusing (5, 5) alone brings the count to 0,
    // which shows that no other pixel of the square was a maximum.
    EXPECT_EQ(count_star_maxima(block, 15, 15, UP, [](std::uint32_t x, std::uint32_t y) { return x != 5 || y != 5; }), 0u)
        << "only the top-left pixel counts";
    // Below 8 degrees nothing counts: a level camera, the star in the lower half.
    auto low = filled(15, 15, 0, 0, 0);
    set_pixel(low, 15, 7, 10, 255, 255, 255);
    EXPECT_EQ(count_star_maxima(low, 15, 15, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)), 0u);
    // Under five pixels there is no candidate.
    auto tiny = filled(4, 9, 0, 0, 0);
    // The width of 4 is what rules this picture out; its height of 9 would be enough.
    set_pixel(tiny, 4, 2, 4, 255, 255, 255);
    EXPECT_EQ(count_star_maxima(tiny, 4, 9, UP), 0u);
}

TEST(StarMaxima, GapAndElevationMasks) {
    auto img = filled(16, 16, 0, 0, 0);
    set_pixel(img, 16, 4, 4, 255, 255, 255);    // tile 0
    set_pixel(img, 16, 11, 11, 255, 255, 255);  // tile 3
    // Tiles of 8 on a 16 x 16 picture make a 2 x 2 grid stored row by row, so pixel (11, 11) falls
    // in tile 1 + 1 * 2 = 3.
    CloudTileGrid grid;
    grid.width = grid.height = 16;
    grid.tile = 8;
    grid.tiles.assign(4, CloudTile{true, {0.0, 0.1, 0.0}});
    EXPECT_EQ(star_maxima_in_gaps(img, 16, 16, UP, grid), 2u);
    // The kinds are summed before the test, and the gap limit is exclusive: 0.1 + 0.05 + 0.05 is
    // no longer a gap, while the 0.1 of tile 0 still is.
    grid.tiles[3].kinds = {0.1, 0.05, 0.05};  // 0.2 is cloud
    EXPECT_EQ(star_maxima_in_gaps(img, 16, 16, UP, grid), 1u);
    // An absent tile is not a gap even though its sum is low. Tile 3 is still cloud, so no star is
    // left.
    grid.tiles[0].present = false;
    EXPECT_EQ(star_maxima_in_gaps(img, 16, 16, UP, grid), 0u);

    // Seen through a level view, only the upper half rises past 12 degrees.
    const SecondView level{glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 16, 16, NIGHT_BAND_HI_SINE};
    // The star's pixel is looked up again in the second view. There (4, 4) lies above the horizon
    // and (11, 11) below it, so one star stays; with UP as the second view both do.
    EXPECT_EQ(star_maxima_above(img, 16, 16, UP, level), 1u);
    EXPECT_EQ(star_maxima_above(img, 16, 16, UP, SecondView{UP, 16, 16, NIGHT_BAND_HI_SINE}), 2u);
}

TEST(NightSkyCheck, DispatchAndStarVerdicts) {
    const CaptureCamera up{UP, glm::vec3(0.0f)};
    const NightWorld none;
    // Too small to hold a star candidate, so whatever is counted on it gives 0. The scenes that
    // still return nullopt either skip the star count here or, as overview by day, want no stars.
    const auto tiny = filled(4, 4, 0, 0, 0);
    auto starry = filled(15, 15, 0, 0, 0);
    set_pixel(starry, 15, 7, 7, 255, 255, 255);
    EXPECT_EQ(night_sky_checks("night-starlit", tiny, 4, 4, up, 0.0f, -30.0f, none), std::nullopt);
    EXPECT_EQ(night_sky_checks("clouds", tiny, 4, 4, up, 0.0f, -30.0f, none), std::nullopt);
    EXPECT_EQ(night_sky_checks("overview", tiny, 4, 4, up, 150.0f, 30.0f, none), std::nullopt);
    // With the sun 30 degrees up the rule turns round: a single star is already too many.
    EXPECT_EQ(night_sky_checks("overview", starry, 15, 15, up, 150.0f, 30.0f, none), "day sky: 1 star maxima > 0");
    EXPECT_EQ(night_sky_checks("night", tiny, 4, 4, up, 330.0f, -40.0f, none), "night sky: 0 star maxima < 50");
    // Too few stars: the moon is not judged.
    EXPECT_EQ(night_sky_checks("night-moon", starry, 15, 15, up, 240.0f, -25.0f, none), "night sky: 1 star maxima < 50");
}

// 60 stars on a 10-pixel lattice of a black sky seen straight up.
std::vector<std::uint8_t> star_lattice(std::uint32_t w, std::uint32_t h) {
    auto img = filled(w, h, 0, 0, 0);
    std::uint32_t n = 0;
    // A 120 x 120 picture holds 11 stars a row, so the 60 fill five rows and five places of the
    // sixth. A picture too small for 60 simply gets fewer: 64 x 64 holds 6 x 6 = 36.
    for (std::uint32_t y = 5; y + 5 < h && n < 60; y += 10)
        for (std::uint32_t x = 5; x + 5 < w && n < 60; x += 10, ++n) set_pixel(img, w, x, y, 255, 255, 255);
    return img;
}

TEST(NightSkyCheck, MoonDiscWhereTheSunsOppositePutsIt) {
    // The sun at azimuth 0, elevation -90: the moon straight up, in the middle of the view.
    const glm::vec3 moon = moon_direction(0.0f, -90.0f);
    EXPECT_NEAR(moon.y, 1.0f, 1e-6f);
    // The moon is the sun's direction negated. For azimuth 330 and elevation -40 that is (0.5 cos
    // 40°, sin 40°, cos 30° cos 40°), which pins the sign of each axis, something the straight-up
    // case can't do.
    EXPECT_NEAR(glm::length(moon_direction(330.0f, -40.0f) - glm::vec3(0.5f * 0.76604444f, 0.64278761f, 0.8660254f * 0.76604444f)),
                0.0f, 1e-5f);
    const CaptureCamera up{UP, glm::vec3(0.0f)};
    // The 60 stars pass the minimum of 50, so the moon is judged, and none of them lies near the
    // middle, so the disc reads black until it is painted.
    auto img = star_lattice(120, 120);
    const MoonDisc dark = moon_disc(img, 120, 120, UP, moon);
    EXPECT_EQ(dark.peak, 0.0);
    EXPECT_GT(dark.pixels, 0u);
    EXPECT_EQ(night_sky_checks("night-moon", img, 120, 120, up, 0.0f, -90.0f, {}), "moon disc: peak luma 0.0/255 < 200/255");
    // The middle of a 120-pixel picture lies between pixels 59 and 60, hence a 2 x 2 square there.
    // Its 230 clears the limit of 200.
    square(img, 120, 59, 59, 2, 230);
    const MoonDisc lit = moon_disc(img, 120, 120, UP, moon);
    EXPECT_NEAR(lit.peak * 255.0, 230.0, 0.01);
    EXPECT_EQ(night_sky_checks("night-moon", img, 120, 120, up, 0.0f, -90.0f, {}), std::nullopt)
        << "no row of a view straight up lies in the horizon band";
    // The moon behind the camera covers no pixel.
    EXPECT_EQ(moon_disc(img, 120, 120, UP, -moon).pixels, 0u);
}

TEST(NightSkyCheck, SkyStepIsTheMedianColumnsLargestStep) {
    const glm::quat level(1.0f, 0.0f, 0.0f, 0.0f);
    // A level view 100 rows high: rows 23..48 lie between 1 and 15 degrees up.
    auto smooth = filled(10, 100, 0, 0, 0);
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            // Integer division lowers the value by one level every second row, so the largest step
            // between neighbouring rows is 1.
            const auto v = static_cast<std::uint8_t>(100 - y / 2);
            set_pixel(smooth, 10, x, y, v, v, v);
        }
    EXPECT_NEAR(sky_step(smooth, 10, 100, level) * 255.0, 1.0, 1e-9);
    // A hard edge (81 to 10) inside the band from column `from` on; the five-pixel median gives
    // it to columns from `from` on as well. Of ten column steps the upper middle one (index 5)
    // is taken: half the columns edged is enough, four of ten are not.
    const auto edged = [&](std::uint32_t from) {
        auto img = smooth;
        // Row 39 holds 100 - 39 / 2 = 81 and row 40 now holds 10, which makes the step of 71
        // expected below.
        for (std::uint32_t y = 40; y < 100; ++y)
            for (std::uint32_t x = from; x < 10; ++x) set_pixel(img, 10, x, y, 10, 10, 10);
        return img;
    };
    EXPECT_NEAR(sky_step(edged(5), 10, 100, level) * 255.0, 71.0, 1e-9);
    EXPECT_NEAR(sky_step(edged(6), 10, 100, level) * 255.0, 1.0, 1e-9);
    // A picture without pixels gives a step of 0 instead of taking the median of nothing.
    EXPECT_EQ(sky_step({}, 0, 0, level), 0.0);
}

TEST(BandFit, ParabolaPassesFewColumnsOrAStepFail) {
    std::vector<std::pair<std::uint32_t, double>> parabola;
    for (std::uint32_t x = 100; x < 140; ++x) {
        // Maps columns 100 to 139 onto -1 to 1: (200 - 239) / 39 = -1 and (278 - 239) / 39 = 1.
        const double u = (2.0 * x - 239.0) / 39.0;
        parabola.emplace_back(x, 0.05 + 0.01 * u + 0.02 * u * u);
    }
    const auto fit = band_fit_residual(parabola);
    ASSERT_TRUE(fit);
    EXPECT_LT(*fit, 1e-9);
    EXPECT_EQ(night_band_verdict(parabola.size(), fit), std::nullopt);
    const std::span<const std::pair<std::uint32_t, double>> few(parabola.data(), 31);
    EXPECT_EQ(night_band_verdict(few.size(), band_fit_residual(few)), "night horizon band: 31 sky columns < 32");
    // Two points can't fix the three coefficients of a parabola, so there is no fit rather than a
    // residual of 0.
    EXPECT_EQ(band_fit_residual(std::span(parabola.data(), 2)), std::nullopt);
    auto stepped = parabola;
    // One column is raised by 5 levels. The least-squares parabola gives way a little and leaves
    // about 4.7 of them, which is why the test asks for more than 4 and not for 5.
    stepped[20].second += 5.0 / 255.0;
    const auto off = band_fit_residual(stepped);
    ASSERT_TRUE(off);
    EXPECT_GT(*off, 4.0 / 255.0);
    const auto verdict = night_band_verdict(stepped.size(), off);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->starts_with("night horizon band: a column ")) << *verdict;
    EXPECT_TRUE(verdict->ends_with("/255 off the smooth fit > 4/255 (a flat band)")) << *verdict;
    // A missing fit is reported with the text for too few columns, even when the count given is
    // above 32.
    EXPECT_EQ(night_band_verdict(40, std::nullopt), "night horizon band: 40 sky columns < 32");
}

// The limit is inclusive on both sides: 110 and 90 are exactly a tenth away from 100 and pass. A
// reference of 0 fails even against 0, since an empty sky proves nothing.
TEST(ClearNight, WithinATenthOfTheCloudsOffCount) {
    EXPECT_EQ(clear_night_verdict(110, 100), std::nullopt);
    EXPECT_EQ(clear_night_verdict(90, 100), std::nullopt);
    EXPECT_EQ(clear_night_verdict(111, 100), "clear night: 111 star maxima above 12° vs 100 with clouds off (within 0.1)");
    EXPECT_EQ(clear_night_verdict(0, 0), "clear night: 0 star maxima above 12° vs 0 with clouds off (within 0.1)");
}

TEST(Starlit, VerdictOrderAndRecord) {
    const Starlit fine{150, 12.0, 400, 20.5, 60, 100};
    EXPECT_EQ(starlit_text(fine), "Starlit { cloud: (150, 12.0), gap: (400, 20.5), stars: 60, reference: 100 }");
    EXPECT_EQ(starlit_verdict(fine, std::nullopt), std::nullopt);
    // The note about a missing reference is judged before the numbers, so it fails a record that
    // would otherwise pass.
    EXPECT_EQ(starlit_verdict(fine, "no noclouds reference: gone"), "starlit: no noclouds reference: gone (logged against itself)");
    Starlit few = fine;
    few.cloud_pixels = 99;
    EXPECT_EQ(starlit_verdict(few, std::nullopt), "starlit: 99 cloud or 400 gap pixels < 100");
    Starlit bright = fine;
    // Equal brightness is a failure: the clouds must be strictly darker than the gaps.
    bright.cloud_luma = 20.5;
    EXPECT_EQ(starlit_verdict(bright, std::nullopt), "starlit: clouds 20.50/255 not darker than the gaps 20.50/255");
    Starlit hidden = fine;
    hidden.stars = 49;
    EXPECT_EQ(starlit_verdict(hidden, std::nullopt), "starlit: 49 star maxima in the gaps < 0.5 × the clouds-off capture's 100");
    Starlit no_reference = fine;
    // Half of 0 is 0, which 60 stars would satisfy; a reference without stars has to fail on its
    // own account.
    no_reference.reference = 0;
    EXPECT_EQ(starlit_verdict(no_reference, std::nullopt),
              "starlit: 60 star maxima in the gaps < 0.5 × the clouds-off capture's 0");
}

TEST(ReferenceCaptures, InTheVariantsFolderOrTheCaptureItselfWithANote) {
    const fs::path dir = fs::path(TZN_TEST_SCRATCH) / "scene_night_reference";
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "out-noclouds");
    // This capture is never written. Its path serves to find the reference, which has the same
    // file name in the sibling folder with "-noclouds" added to its name.
    const fs::path capture = dir / "out" / "night-moon.png";
    const auto own = filled(6, 4, 10, 20, 30);
    const auto missing = load_reference_capture(capture, own, 6, 4, "noclouds");
    EXPECT_EQ(missing.pixels, own);
    ASSERT_TRUE(missing.note);
    EXPECT_TRUE(missing.note->starts_with("no noclouds reference: ")) << *missing.note;

    // A file of the old name beside the capture is not the reference.
    ASSERT_TRUE(renderer::image::save_png(dir / "out" / "night-moon-noclouds.png", {6, 4, filled(6, 4, 1, 2, 3)}));
    EXPECT_TRUE(load_reference_capture(capture, own, 6, 4, "noclouds").note);

    const fs::path beside = dir / "out-noclouds" / "night-moon.png";
    ASSERT_TRUE(renderer::image::save_png(beside, {5, 4, filled(5, 4, 1, 2, 3)}));
    // A reference of the wrong size is treated like a missing one: the capture's own pixels come
    // back with a note, so a caller has to look at the note to know what it is comparing with.
    const auto sized = load_reference_capture(capture, own, 6, 4, "noclouds");
    EXPECT_EQ(sized.pixels, own);
    EXPECT_EQ(sized.note, "noclouds reference " + beside.string() + ": size (5, 4)");

    const auto other = filled(6, 4, 1, 2, 3);
    ASSERT_TRUE(renderer::image::save_png(beside, {6, 4, other}));
    const auto loaded = load_reference_capture(capture, own, 6, 4, "noclouds");
    EXPECT_EQ(loaded.note, std::nullopt);
    EXPECT_EQ(loaded.pixels, other);
    fs::remove_all(dir);
}

TEST(CloudTiles, CentreRaysThroughTheLayer) {
    // A level camera at 100 m: the upper rows rise past 8 degrees, the lower rows' tiles are absent.
    const CaptureCamera level{glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f, 100.0f, 0.0f)};
    const clouds::CloudMaps clear = cloud_cover_field(0x5EEDC10Du, 0.0f);
    EXPECT_EQ(clear.cover_image.bytes, std::vector<std::uint8_t>{0});
    // Half cover is 127.5 on the byte scale and rounds up to 128.
    EXPECT_EQ(cloud_cover_field(0x5EEDC10Du, 0.5f).cover_image.bytes, std::vector<std::uint8_t>{128});
    const CloudTileGrid grid = cloud_kinds_cover(clear, 1000.0, level, 40, 30, 8, 8.0f, {});
    ASSERT_EQ(grid.tiles.size(), 20u);  // 5 columns by 4 rows; the last ones clamp their centres
    EXPECT_TRUE(grid.tiles[0].present);
    EXPECT_FALSE(grid.tiles[15].present);
    for (const CloudTile& t : grid.tiles) EXPECT_EQ(t.sum(), 0.0);
    const auto gaps = cloud_kinds_collect(grid, [](double sum) { return sum < 0.2; });
    ASSERT_FALSE(gaps.empty());
    // The ids are pixel indices of tile centres: tile 0 of an 8-pixel grid has its centre at (4,
    // 4), index 4 + 4 * 40 = 164. Under a clear field each present tile passes the predicate and
    // gives one id.
    EXPECT_EQ(gaps.front(), 4u + 4u * 40u);
    EXPECT_EQ(gaps.size(), static_cast<std::size_t>(std::ranges::count_if(grid.tiles, [](const CloudTile& t) { return t.present; })));

    // Full cover: clouds over a camera under the layer looking up, none over one above the layer.
    const clouds::CloudMaps full = cloud_cover_field(0x5EEDC10Du, 1.0f);
    const CaptureCamera under{UP, glm::vec3(0.0f, 100.0f, 0.0f)};
    const CaptureCamera above{UP, glm::vec3(0.0f, 300.0f, 0.0f)};
    const CloudTileGrid covered = cloud_kinds_cover(full, 1000.0, under, 32, 32, 8, 8.0f, {});
    double most = 0.0;
    for (const CloudTile& t : covered.tiles) most = std::max(most, t.sum());
    EXPECT_GT(most, 0.0);
    EXPECT_LE(most, 25.0 / std::cos(0.6f));
    for (const CloudTile& t : cloud_kinds_cover(full, 1000.0, above, 32, 32, 8, 8.0f, {}).tiles) EXPECT_EQ(t.sum(), 0.0);

    // Pure blue shows that the luma is weighted: each pixel gives 255 * 0.0722, about 18.4. Id 5
    // is column 1 of row 1.
    const auto img = filled(4, 2, 0, 0, 255);
    const std::vector<std::uint64_t> ids{0, 5};
    const auto [n, mean] = mean_luma_at(img, ids);
    EXPECT_EQ(n, 2u);
    EXPECT_NEAR(mean, 255.0 * double{0.0722f}, 1e-9);
    // No ids must give a mean of 0, not a division by zero.
    EXPECT_EQ(mean_luma_at(img, {}), (std::pair<std::uint64_t, double>{0, 0.0}));
}

TEST(Starlit, WithoutItsReferenceTheBlockFailsAgainstItself) {
    const fs::path dir = fs::path(TZN_TEST_SCRATCH) / "scene_night_starlit";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const CaptureCamera up{UP, glm::vec3(0.0f, 100.0f, 0.0f)};
    const auto img = star_lattice(64, 64);
    // No sibling "-noclouds" folder is made for this capture, so the note decides the verdict
    // before the star count or the cloud brightness can.
    const auto failed = night_starlit_check("night-starlit", img, 64, 64, up, dir / "night-starlit.png", {0.5f});
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("starlit: no noclouds reference: ")) << *failed;
    EXPECT_TRUE(failed->ends_with(" (logged against itself)")) << *failed;
    // The clear-sky run and other scenes pass here without reading anything.
    EXPECT_EQ(night_starlit_check("night-starlit", img, 64, 64, up, dir / "night-starlit.png", {0.0f}), std::nullopt);
    EXPECT_EQ(night_starlit_check("night-moon", img, 64, 64, up, dir / "night-moon.png", {0.5f}), std::nullopt);
    fs::remove_all(dir);
}

// A stone ceiling whose underside is y = 64 over a camera 8 blocks below it looking straight up,
// so one picture holds both the stars and the grey faces; the sun overhead puts the moon under
// the ceiling, lighting its underside.
class MoonlitCeiling : public ::testing::Test {
protected:
    void SetUp() override {
        // Chunk y 2 covers blocks 64 to 95, which puts its underside at y = 64, and x and z from 0
        // to 31, with the camera under its middle.
        world_.insert_chunk({0, 2, 0}, std::make_shared<const voxel_core::Chunk>(voxel_core::Chunk(voxel_core::blocks::STONE)));
        albedo_.assign(64, {0.5f, 0.5f, 0.5f});
    }
    // Holds a pointer to world_, so a chunk inserted later in a test is seen by the next
    // measurement.
    NightWorld night() const { return NightWorld{&world_, albedo_}; }
    MoonlitGrey measure(const std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t h, glm::vec3 moon) const {
        return moonlit_grey(img, w, h, camera_, moon, night());
    }
    // The star lattice over a uniform colour; no grey sample falls on a star.
    static std::vector<std::uint8_t> sky(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        auto img = star_lattice(w, h);
        // Black background pixels are found by their red of 0; the stars at 255 keep their colour,
        // and so the star count stays the same.
        for (std::size_t i = 0; i < img.size(); i += 4)
            if (img[i] == 0) {
                img[i] = r;
                img[i + 1] = g;
                img[i + 2] = b;
            }
        return img;
    }
    game::mirror::ClientWorld world_;
    std::vector<std::array<float, 3>> albedo_;
    CaptureCamera camera_{UP, glm::vec3(16.5f, 56.0f, 16.5f)};
};

TEST_F(MoonlitCeiling, AlbedoNormalisedLinearRedAndBlueOfLitGreyFaces) {
    const glm::vec3 down = moon_direction(0.0f, 90.0f);
    EXPECT_NEAR(down.y, -1.0f, 1e-6f);
    const auto blue = filled(160, 160, 40, 50, 90);
    // A 160 x 160 picture gives 400 samples, 20 x 20, and the 160 x 152 one in the next test 20 x
    // 19 = 380, which fits one sample for each 8 pixels. Red 40 decodes to about 0.0212 and
    // becomes 0.0424 once divided by the albedo.
    const MoonlitGrey g = measure(blue, 160, 160, down);
    EXPECT_EQ(g.samples, 400u);
    EXPECT_GT(g.blue, g.red);
    // sRGB 40/255 decoded, over the albedo 0.5.
    EXPECT_NEAR(g.red, std::pow((40.0 / 255.0 + 0.055) / 1.055, 2.4) / 0.5, 1e-5);
    // Faces turned from the moon, an empty albedo list, and faces in shadow give no sample.
    EXPECT_EQ(measure(blue, 160, 160, -down).samples, 0u);
    EXPECT_EQ(moonlit_grey(blue, 160, 160, camera_, down, NightWorld{&world_, {}}).samples, 0u);
    world_.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>(voxel_core::Chunk(voxel_core::blocks::STONE)));
    EXPECT_EQ(measure(blue, 160, 160, down).samples, 0u) << "the floor 33 blocks under the ceiling shades it";
}

TEST_F(MoonlitCeiling, NightPassesOnEqualRedAndBlueWithFourHundredSamples) {
    // The scene named night is held to the night rules even with the sun at elevation 90, which is
    // needed here to put the moon below the ceiling. Blue equal to red passes, as does exactly 400
    // samples.
    EXPECT_EQ(night_sky_checks("night", sky(160, 160, 90, 90, 90), 160, 160, camera_, 0.0f, 90.0f, night()), std::nullopt);
    EXPECT_EQ(night_sky_checks("night", sky(160, 160, 60, 70, 110), 160, 160, camera_, 0.0f, 90.0f, night()), std::nullopt);
    const auto red = night_sky_checks("night", sky(160, 160, 110, 70, 60), 160, 160, camera_, 0.0f, 90.0f, night());
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->starts_with("moonlit grey: blue ")) << *red;
    EXPECT_TRUE(red->ends_with("(albedo-normalised) or 400 samples < 400")) << *red;
    // The colour is the passing grey of the first case and 60 stars still fit, so the sample count
    // alone causes this failure. The verdict prints both conditions whichever one failed.
    const auto fewer = night_sky_checks("night", sky(160, 152, 90, 90, 90), 160, 152, camera_, 0.0f, 90.0f, night());
    ASSERT_TRUE(fewer);
    EXPECT_TRUE(fewer->ends_with("(albedo-normalised) or 380 samples < 400")) << *fewer;
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_night_test
