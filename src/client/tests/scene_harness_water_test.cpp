/*
 * Tests the checks that judge captures of the water scenes, the frame schedule of the pan scene
 * and the water that fixture worlds hand to the client. Foam, row step and pan difference checks
 * run on tiny synthetic images where single pixels sit just inside or just outside a limit.
 * judge_capture is then tested as the place where those checks meet, with the scene's name
 * choosing which of them act. The fixture tests generate chunks locally and compare their water
 * with a second route, either a trip through the wire format or the lake generator itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/water_checks.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "platform/atomic_write.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/water_frame_source.hpp"

namespace client::scene_harness::scene_harness_water_test {
namespace {

namespace fs = std::filesystem;

using client_test::filled;
using client_test::set_pixel;

// One column of grey rows, top first.
std::vector<std::uint8_t> grey_rows(const std::vector<std::uint8_t>& levels) {
    // The image is one pixel wide, so callers pass width 1 and the number of levels as the height.
    std::vector<std::uint8_t> out;
    for (const std::uint8_t v : levels) out.insert(out.end(), {v, v, v, 255});
    return out;
}

TEST(FoamMeasure, RectanglesScaleInSinglePrecisionAndTruncate) {
    // The product is rounded to float before it is truncated. 0.7f is slightly under 0.7, so 0.7f
    // * 1920 is about 1343.99998; float rounds that to 1344, while double would keep it and
    // truncate to 1343. The last row shows the limits: a negative edge becomes 0, an edge past the
    // image is kept at 20, and a huge one stops at the largest 32-bit value.
    const struct {
        float x0, y0, x1, y1;
        std::uint32_t w, h;
        PixelRect want;
    } cases[] = {
        {0.3f, 0.45f, 0.7f, 0.8f, 1920, 1080, {576, 486, 1344, 864}},
        {0.3f, 0.55f, 0.7f, 0.8f, 1920, 1080, {576, 594, 1344, 864}},
        {0.7f, 0.8f, 0.3f, 0.55f, 100, 100, {30, 55, 70, 80}},  // corners in any order
        {-0.5f, 0.0f, 2.0f, 1e12f, 10, 10, {0, 0, 20, 4294967295u}},
    };
    for (const auto& c : cases) EXPECT_EQ(fraction_rect(c.x0, c.y0, c.x1, c.y1, c.w, c.h), c.want) << c.x0 << " " << c.y0;
}

TEST(FoamMeasure, CountsBrightGreyPixelsOfTheClippedRectangle) {
    // Each image has one colour, so the answer is 1 or 0 and shows which side of a limit the
    // colour is on. Luma is taken on the raw bytes: 191 / 255 is 0.749 and 192 / 255 is 0.753. For
    // the clipped rectangle the divisor is the 4 pixels inside the image, as dividing by the full
    // 7 x 7 would give 4 / 49.
    const struct {
        std::uint8_t r, g, b;
        PixelRect rect;
        double want;
    } cases[] = {
        {255, 255, 255, {0, 0, 4, 4}, 1.0},
        {255, 255, 0, {0, 0, 4, 4}, 0.0},      // saturation 1
        {255, 255, 217, {0, 0, 4, 4}, 1.0},    // saturation 38/255, under 0.15
        {255, 255, 216, {0, 0, 4, 4}, 0.0},    // 39/255, over it
        {191, 191, 191, {0, 0, 4, 4}, 0.0},    // luma just under 0.75
        {192, 192, 192, {0, 0, 4, 4}, 1.0},
        {255, 255, 255, {4, 0, 9, 4}, 0.0},    // starts at the width
        {255, 255, 255, {2, 2, 9, 9}, 1.0},    // clipped to the 2 x 2 inside
        {255, 255, 255, {3, 0, 2, 4}, 0.0},    // empty
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(foam_fraction(filled(4, 4, c.r, c.g, c.b), 4, 4, c.rect), c.want)
            << int{c.r} << "," << int{c.g} << "," << int{c.b} << " x0 " << c.rect.x0;
    }
    // A quarter of the rectangle foams.
    auto img = filled(4, 4, 20, 60, 90);
    set_pixel(img, 4, 1, 1, 250, 250, 250);
    set_pixel(img, 4, 2, 1, 250, 250, 250);
    // The far edges are exclusive, so the rectangle holds 8 pixels, of which 2 are bright and
    // grey.
    EXPECT_DOUBLE_EQ(foam_fraction(img, 4, 4, {0, 0, 4, 2}), 0.25);
}

TEST(FoamCheck, FailsAboveHalfAPercentOfTheStillLake) {
    // river_lake on 100 x 100: x 30..70, y 55..80, 1000 pixels.
    auto img = filled(100, 100, 30, 70, 110);
    for (std::uint32_t x = 30; x < 35; ++x) set_pixel(img, 100, x, 60, 255, 255, 255);
    EXPECT_TRUE(foam_check("river_lake", img, 100, 100));  // exactly 0.005
    // Pixel (69, 79) is the last one inside the rectangle, and it brings the count to 6 of 1000.
    set_pixel(img, 100, 69, 79, 255, 255, 255);
    const auto failed = foam_check("river_lake", img, 100, 100);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "foam in still-lake: 0.0060 > 0.005");
    // Foam outside the rectangle, or in a scene without one, is not judged.
    set_pixel(img, 100, 69, 80, 255, 255, 255);
    EXPECT_EQ(foam_check("river_lake", img, 100, 100).error(), "foam in still-lake: 0.0060 > 0.005");
    EXPECT_TRUE(foam_check("coast", filled(100, 100, 255, 255, 255), 100, 100));
}

TEST(RowSteps, BottomMaximumAgainstTheMedianAbove) {
    // 65 rows make 64 steps, which all belong to the bottom band; with no step left above it there
    // is no median, hence no result.
    EXPECT_FALSE(bottom_row_step_stats(grey_rows(std::vector<std::uint8_t>(65, 9)), 1, 65));
    // 66 rows: the step from row 0 to row 1 is the only one above the last 64 steps.
    std::vector<std::uint8_t> levels(66, 10);
    levels[0] = 0;
    auto stats = bottom_row_step_stats(grey_rows(levels), 1, 66);
    ASSERT_TRUE(stats);
    EXPECT_NEAR(stats->median_above * 255.0, 10.0, 1e-4);
    EXPECT_EQ(stats->bottom_max, 0.0);
    levels[65] = 100;  // a seam on the last row
    stats = bottom_row_step_stats(grey_rows(levels), 1, 66);
    EXPECT_NEAR(stats->bottom_max * 255.0, 90.0, 1e-4);
    levels[65] = 10;
    // Row 1 now differs by 40 from row 0 and by 30 from row 2. Only the second step lies in the
    // bottom band, so the maximum is 30 and not 40.
    levels[1] = 40;  // the step between rows 1 and 2 is the first of the bottom band
    stats = bottom_row_step_stats(grey_rows(levels), 1, 66);
    EXPECT_NEAR(stats->bottom_max * 255.0, 30.0, 1e-4);

    // 69 rows: steps 1, 3, 5, 7 above a flat bottom; the upper of the two middle steps.
    std::vector<std::uint8_t> rising(69, 16);
    const std::uint8_t top[] = {0, 1, 4, 9};
    std::copy(std::begin(top), std::end(top), rising.begin());
    stats = bottom_row_step_stats(grey_rows(rising), 1, 69);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->bottom_max, 0.0);
    EXPECT_NEAR(stats->median_above * 255.0, 5.0, 1e-4);
}

TEST(EdgeSeamCheck, BoundsTheBottomStepByRatioTimesTheMedian) {
    // Rows alternate by one grey level; the last row jumps by k levels.
    const auto image = [](std::uint8_t k) {
        std::vector<std::uint8_t> levels(100);
        for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(100 + (i % 2));
        // Row 98 is even and has level 100, so the last step is exactly k. The 35 steps above the
        // bottom band are all 1, which makes the median 1 and the limit equal to the ratio.
        levels[99] = static_cast<std::uint8_t>(levels[98] + k);
        return grey_rows(levels);
    };
    EXPECT_TRUE(water_edge_seam_check(image(49), 1, 100, 50.0));
    const auto failed = water_edge_seam_check(image(51), 1, 100, 50.0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "edge_seam: bottom row step 51.000/255 > 50 x median 1.000/255");
    EXPECT_FALSE(water_edge_seam_check(image(26), 1, 100, 25.0));
    // An image without a median fails the check; it is not passed over as unjudged.
    EXPECT_EQ(water_edge_seam_check(grey_rows(std::vector<std::uint8_t>(65, 0)), 1, 65, 25.0).error(),
              "edge_seam: image too short");
    const struct {
        std::string_view scene;
        std::optional<double> ratio;
    } ratios[] = {{"lake", 25.0}, {"coast", 25.0}, {"shoreline", 25.0}, {"underwater", 50.0}, {"river_lake", std::nullopt}};
    // A scene without a ratio has no edge seam check, as the judged lines for river_lake further
    // down also show.
    for (const auto& r : ratios) EXPECT_EQ(edge_seam_ratio(r.scene), r.ratio) << r.scene;
}

// Gives each test an empty folder for a pan capture and the static shot it is compared with. The
// moving picture is passed in memory, so the static shot is the only image written to disk.
class PanDiff : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TZN_TEST_SCRATCH) / "scene_pan_diff";
        // Clears what an interrupted run may have left, since the first pan check needs the static
        // shot to be absent.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path capture() const { return dir_ / "pan.png"; }
    void write_static(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
        const auto bytes = renderer::image::encode_png({w, h, pixels});
        // A failed assertion leaves only this helper, not the calling test, and the caller's next
        // comparison then fails as well.
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::atomic_write(static_capture_path(capture()),
                                           std::string(bytes->begin(), bytes->end()), platform::Durability::Fast));
    }
    fs::path dir_;
};

TEST_F(PanDiff, ComparesTheWholeFrameAndBothRegionsWithTheStaticShot) {
    const auto base = filled(10, 10, 0, 90, 140);
    EXPECT_TRUE(pan_diff_check("lake", base, 10, 10, capture()));  // not judged, nothing read
    // Without a static shot the pan scene fails and names the path it looked for, so a lost file
    // cannot pass as a match.
    const auto missing = pan_diff_check("pan", base, 10, 10, capture());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(static_capture_path(capture()).string()), std::string::npos) << missing.error();

    write_static(10, 10, base);
    EXPECT_TRUE(pan_diff_check("pan", base, 10, 10, capture()));
    // Row 0 lies in neither region: three full red differences make the frame's 0.03 exactly.
    auto moved = base;
    for (std::uint32_t x = 0; x < 3; ++x) set_pixel(moved, 10, x, 0, 255, 90, 140);
    // The sum is divided by the number of pixels and not by pixels times channels: 3 full
    // differences over 100 pixels give 0.03, where counting three channels would give 0.01.
    EXPECT_DOUBLE_EQ(mean_channel_difference(moved, base, 10, 10, std::nullopt), 0.03);
    EXPECT_TRUE(pan_diff_check("pan", moved, 10, 10, capture()));
    // One more grey level adds 1 / 255 / 100, about 0.00004, which is enough to pass the limit.
    // The equal value above still passed.
    set_pixel(moved, 10, 3, 0, 1, 90, 140);
    EXPECT_EQ(pan_diff_check("pan", moved, 10, 10, capture()).error(), "pan diff: all 0.03004 > 0.03");

    // Water: centres x 5.5..9.5, y 3.5..8.5 (30 pixels); foliage: x 0.5..4.5, y 7.5..9.5 (15).
    auto both = base;
    // Blue rises by 115 in 45 of the 100 pixels. Each region sees 115 / 255 = 0.45098 and the
    // whole frame sees 0.45 of that, 0.20294.
    for (std::uint32_t y = 0; y < 10; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) {
            const bool water = x >= 5 && y >= 3 && y <= 8, foliage = x <= 4 && y >= 7;
            if (water || foliage) set_pixel(both, 10, x, y, 0, 90, 255);
        }
    }
    // The corners are given in reverse order. Every pixel of the region has changed, so a region
    // reaching one row or column too far would take in unchanged pixels and lower the mean.
    EXPECT_NEAR(mean_channel_difference(both, base, 10, 10, FractionRegion{0.95f, 0.85f, 0.5f, 0.35f}), 115.0 / 255.0,
                1e-12);
    EXPECT_EQ(pan_diff_check("pan", both, 10, 10, capture()).error(),
              "pan diff: all 0.20294 > 0.03, water 0.45098 > 0.05, foliage 0.45098 > 0.05");

    // Replaces the earlier static shot with a narrower one; the sizes are reported with the static
    // shot's first.
    write_static(8, 10, filled(8, 10, 0, 90, 140));
    EXPECT_EQ(pan_diff_check("pan", base, 10, 10, capture()).error(),
              static_capture_path(capture()).string() + ": size [8, 10] != [10, 10]");
}

TEST(PanPose, HoldsHomeThenSweepsBackByTheLastSettledFrame) {
    // Positions count back from settle. With 300 the static shot falls on 143, which is 157 before
    // the end, and the view turns to 60 degrees at 147, 153 before it. From 179 on the yaw drops
    // by 0.5 a frame and reaches 0 at 299. With 216 the shot moves to 59 by the same distance.
    const struct {
        std::uint32_t counter, settle;
        float yaw;
        bool shot;
    } cases[] = {
        {142, 300, 0.0f, false}, {143, 300, 0.0f, true},  {146, 300, 0.0f, false}, {147, 300, 60.0f, false},
        {179, 300, 60.0f, false}, {180, 300, 59.5f, false}, {298, 300, 0.5f, false}, {299, 300, 0.0f, false},
        {59, 216, 0.0f, true},    {0, 156, 0.0f, false},    {3, 156, 60.0f, false},
    };
    for (const auto& c : cases) {
        const PanPose pose = pan_pose(c.counter, c.settle);
        // Exact comparison works because steps of half a degree have no rounding error in float.
        EXPECT_EQ(pose.yaw_deg, c.yaw) << c.counter << " of " << c.settle;
        EXPECT_EQ(pose.static_shot, c.shot) << c.counter << " of " << c.settle;
    }
    // A settle of 156 would put the shot one frame before the first, so no frame may claim it.
    for (std::uint32_t counter = 0; counter < 156; ++counter) EXPECT_FALSE(pan_pose(counter, 156).static_shot) << counter;
    // Each shot sees the usual lead of drawn frames; the sweep between them is not drawn.
    const struct {
        std::uint32_t settled, settle, lead;
        bool drawn;
    } draws[] = {
        {55, 216, 4, false}, {56, 216, 4, true},   {60, 216, 4, true},   {61, 216, 4, false},
        {211, 216, 4, false}, {212, 216, 4, true}, {216, 216, 4, true},  {0, 216, 4, false},
        {55, 248, 36, false}, {56, 248, 36, true}, {92, 248, 36, true},  {93, 248, 36, false},
        {211, 248, 36, false}, {212, 248, 36, true},
        {95, 100, 4, false},  {96, 100, 4, true},  {0, 100, 4, false},
    };
    for (const auto& d : draws) EXPECT_EQ(pan_draws(d.settled, d.settle, d.lead), d.drawn) << d.settled << " of " << d.settle;
}

TEST(JudgeCapture, NamesTheWaterChecksThatActed) {
    // Columns 20, 80, 140, 200 grey, every row two levels off the one above: no seam, no foam.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The column at 200 is bright enough to count as foam, yet river_lake passes: its
            // rectangle spans 0.3 to 0.7 of the width, which on 4 pixels truncates to column 1
            // alone, at 80 or 82.
            const auto v = static_cast<std::uint8_t>(20 + 60 * x + (y % 2) * 2);
            pixels.insert(pixels.end(), {v, v, v, 255});
        }
    }
    const renderer::image::Rgba8Image image{4, 120, pixels};
    // The coast's sea crop needs a capture wide enough to hold it: a gentle ramp across, not flat
    // yet with no pixel dark against its surround, whose rows alternate as the narrow one's do.
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Integer division keeps neighbouring columns at most one level apart; the greys run
            // from 90 to 139.
            const auto v = static_cast<std::uint8_t>(90 + 3 * x / 4 + (y % 2) * 2);
            grey.insert(grey.end(), {v, v, v, 255});
        }
    }
    const renderer::image::Rgba8Image wide{64, 120, grey};
    const struct {
        std::string_view scene, judged;
        const renderer::image::Rgba8Image& capture;
    } cases[] = {{"coast", "edge seam, sea crop", wide},
                 {"river_lake", "foam", image},
                 {"lake", "edge seam, water line, foam", image},
                 {"walls", "none", image}};
    for (const auto& c : cases) {
        SceneRun run;
        run.row = scene_row_by_name(c.scene)->row;
        run.capture_path = "/out/x.png";
        run.width = c.capture.width;
        run.height = c.capture.height;
        // Uses the same run that judged_line reads, so the line names the checks that acted for
        // this scene and size.
        const Judgement j = judge_capture(run, c.capture, {});
        EXPECT_FALSE(j.failure) << c.scene << ": " << j.failure.value_or("");
        EXPECT_EQ(judged_line(run, j), fmt::format("scene {}: judged by {}", c.scene, c.judged));
    }
    // A seam on the bottom row fails coast with its own text.
    auto seamed = image;
    // A row is 4 pixels of 4 bytes, so 119 * 16 is the first byte of the last row. Alpha is
    // skipped.
    for (std::size_t i = 119 * 16; i < seamed.pixels.size(); i += 4) seamed.pixels[i] = seamed.pixels[i + 1] = seamed.pixels[i + 2] = 255;
    SceneRun coast;
    coast.row = scene_row_by_name("coast")->row;
    coast.width = 4;
    coast.height = 120;
    // The step is the mean over the columns: row 118 holds 20, 80, 140 and 200, so the jumps to
    // 255 are 235, 175, 115 and 55, with a mean of 145. The limit is 25 * 2 = 50.
    EXPECT_EQ(judge_capture(coast, seamed, {}).failure, "edge_seam: bottom row step 145.000/255 > 25 x median 2.000/255");
}


// Planes match when both are absent, when they are the same object, or when their contents are
// equal. One absent plane never matches a present one.
bool same_plane(const voxel_core::SharedPlane& a, const voxel_core::SharedPlane& b) {
    return a == b || (a && b && *a == *b);
}

// The water a fixture world's chunk takes locally is the water a server sends for it with no
// stored river states: each piece at its generated offset.
TEST(FixtureWater, LocalChunksCarryTheWaterTheServerSends) {
    namespace vw = voxel_core::worldgen;
    struct Case {
        std::string_view scene;
        std::int32_t x0, z0, y0, y1;  // 4 x 4 columns from (x0, z0), layers y0..y1
        bool lakes, rivers;
    };
    const Case cases[] = {{"river_lake", 2, 0, 1, 2, true, true}, {"coast", -5, -12, -1, 2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const auto found = scene_row_by_name(c.scene);
        ASSERT_TRUE(found);
        const singleplayer::LocalGenerate fill = fixture_filler(found->row->fixture);
        ASSERT_NE(fill, nullptr);
        // The 7 here has to equal the one passed to the filler below, or the two routes would
        // generate different worlds.
        const auto terrain = vw::terrain_fixture(found->row->fixture.kind, 7);
        ASSERT_TRUE(terrain);
        std::size_t wet = 0, with_lakes = 0, with_rivers = 0;
        for (std::int32_t x = c.x0; x < c.x0 + 4; ++x) {
            for (std::int32_t z = c.z0; z < c.z0 + 4; ++z) {
                for (std::int32_t y = c.y0; y <= c.y1; ++y) {
                    const voxel_core::ChunkPos pos{x, y, z};
                    SCOPED_TRACE(fmt::format("chunk {} {} {}", x, y, z));
                    const singleplayer::LocalChunk local = fill(7, pos);
                    const auto made = vw::generate_chunk_with_water(terrain->second, terrain->first, pos, y == 0, nullptr);
                    std::optional<voxel_core::ChunkGenWater> sent;
                    if (made.water) {
                        // The expected water goes through the encoder and the decoder, so the
                        // local chunk is compared with what a client would hold after receiving
                        // the frame, not with the generator's own structure.
                        const auto frame = voxel_core::encode_generated_water_frame(vw::water_frame_source(
                            *made.water, [](const vw::ChunkPiece& p, std::size_t) { return std::uint8_t(p.offset); }));
                        auto decoded = voxel_core::decode_chunk_payload(frame, y);
                        ASSERT_TRUE(decoded) << voxel_core::codec_error_debug(decoded.error());
                        // A decoded frame in which no column has a base counts as no water, and
                        // the local chunk must then carry none either.
                        const bool any = std::ranges::any_of(decoded->bottom, [](std::uint8_t b) { return b != voxel_core::WATER_NO_BASE; });
                        if (any) sent = std::move(*decoded);
                    }
                    // Fatal on purpose of the dereference below: once both sides agree and sent
                    // has a value, local.gen_water has one too.
                    ASSERT_EQ(local.gen_water.has_value(), sent.has_value());
                    if (!sent) continue;
                    const voxel_core::ChunkGenWater& a = *local.gen_water;
                    EXPECT_EQ(a.lakes, sent->lakes);
                    EXPECT_EQ(a.rivers, sent->rivers);
                    EXPECT_EQ(a.bottom, sent->bottom);
                    EXPECT_EQ(a.layer, sent->layer);
                    EXPECT_TRUE(same_plane(a.top, sent->top) && same_plane(a.aux, sent->aux) && same_plane(a.lake, sent->lake) &&
                                same_plane(a.river, sent->river) && same_plane(a.river_above, sent->river_above));
                    ++wet;
                    with_lakes += !a.lakes.empty();
                    with_rivers += !a.rivers.empty();
                }
            }
        }
        // Without these counts the loop could pass on dry chunks alone, having compared nothing.
        // They also confirm that each region has lakes and rivers exactly where its case says so.
        EXPECT_GT(wet, 0u);
        EXPECT_EQ(with_lakes > 0, c.lakes);
        EXPECT_EQ(with_rivers > 0, c.rivers);
    }
    // The fixtures' pieces sit at offset 0; a piece given no state keeps any offset it has.
    vw::GeneratedWater w;
    w.bottom.fill(vw::NO_WATER_BOTTOM);
    w.bottom[0] = 0;
    w.piece_slot = vw::ColumnBytes{};
    // The second offset, -1, comes out as 255 because the state is a single byte.
    w.pieces = {{{3, -2, 7}, 5}, {{3, -2, 8}, -1}};
    std::vector<std::uint8_t> states;
    for (const voxel_core::WaterListBItem& e : vw::water_frame_source(w).list_b) states.push_back(e.d);
    EXPECT_EQ(states, (std::vector<std::uint8_t>{5, 255}));
}

// The lake scenes' world hands its basin water over as cell levels, no generated water.
TEST(FixtureWater, TheLakeWorldGivesItsBasinAsCellLevels) {
    for (const std::string_view scene : {"lake", "players"}) {
        const auto found = scene_row_by_name(scene);
        ASSERT_TRUE(found);
        const singleplayer::LocalGenerate fill = fixture_filler(found->row->fixture);
        ASSERT_NE(fill, nullptr) << scene;
        for (const voxel_core::ChunkPos pos : {voxel_core::ChunkPos{0, 1, 0}, voxel_core::ChunkPos{-1, 2, 1}, voxel_core::ChunkPos{3, 2, 0}}) {
            SCOPED_TRACE(fmt::format("{} chunk {} {} {}", scene, pos.x, pos.y, pos.z));
            const singleplayer::LocalChunk local = fill(7, pos);
            // Both scenes are compared with the same generator and the same 7, so a scene row
            // pointing at another fixture would show up here.
            const voxel_core::worldgen::FixtureChunk made = voxel_core::worldgen::lake_fixture_chunk(7, pos);
            EXPECT_EQ(local.chunk, made.chunk);
            EXPECT_EQ(local.levels, made.levels);
            // The chunk at x 3 lies outside the basin and must have no levels at all, which
            // differs from having levels that are all empty.
            EXPECT_EQ(local.levels.has_value(), pos.x != 3) << "only the basin's chunks hold water";
            EXPECT_FALSE(local.gen_water);
        }
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_water_test
