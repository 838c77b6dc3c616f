#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness::scene_harness_images_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

void set_grey(std::vector<std::uint8_t>& img, std::size_t pixel, std::uint8_t v) {
    img[pixel * 4] = img[pixel * 4 + 1] = img[pixel * 4 + 2] = v;
}

// A world of one stone block per listed cell, in chunks that exist only where those cells are.
game::mirror::ClientWorld world_with(std::initializer_list<voxel_core::BlockPos> solid) {
    game::mirror::ClientWorld world;
    for (const auto& p : solid) {
        const auto c = voxel_core::chunk_pos_of(p);
        auto it = world.chunks.find(c);
        voxel_core::Chunk chunk = it == world.chunks.end() ? voxel_core::Chunk{} : *it->second;
        voxel_core::chunk_set_block(chunk, voxel_core::local_pos_of(p), voxel_core::blocks::STONE);
        world.chunks[c] = std::make_shared<const voxel_core::Chunk>(std::move(chunk));
    }
    return world;
}

TEST(SceneCaptureFiles, NameTheShotsBesideTheCapture) {
    const struct {
        fs::path capture, static_shot, off_shot;
    } cases[] = {
        {"/out/pan.png", "/out/pan-static.png", "/out/pan-off.png"},
        {"/out/shafts.png", "/out/shafts-static.png", "/out/shafts-off.png"},
        {"/out/a.b.png", "/out/a.b-static.png", "/out/a.b-off.png"},
        {"/out/.hidden", "/out/.hidden-static.png", "/out/.hidden-off.png"},
        {"/out/", "/out/pan-static.png", "/out/shafts-off.png"},
        {"", "pan-static.png", "shafts-off.png"},
        {"/out/\xff\xfe.png", "/out/pan-static.png", "/out/shafts-off.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_capture_path(c.capture), c.static_shot) << c.capture;
        EXPECT_EQ(off_capture_path(c.capture), c.off_shot) << c.capture;
    }
}

TEST(SceneCaptureFiles, CutRectanglesInsideTheImage) {
    std::vector<std::uint8_t> img(4 * 3 * 4);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i);
    const auto inner = rect_pixels(img, 4, 3, 1, 1, 3, 2);
    EXPECT_EQ(inner, (std::vector<std::uint8_t>(img.begin() + 20, img.begin() + 28)));
    // Past the right and bottom edges only the pixels inside come back.
    const auto corner = rect_pixels(img, 4, 3, 3, 2, 9, 9);
    EXPECT_EQ(corner, (std::vector<std::uint8_t>(img.begin() + 44, img.end())));
    EXPECT_TRUE(rect_pixels(img, 4, 3, 5, 0, 9, 3).empty());
}

TEST(SceneCaptureFiles, LoadsCapturesOrSaysWhyNot) {
    const auto missing = renderer::image::load_png("/nonexistent/scene.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("/nonexistent/scene.png: ")) << missing.error();
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(FlatFrameCheck, FailsAFrameWithoutContrast) {
    const auto flat = flat_frame_check(grey(8, 8, 120));
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error(), "luminance std-dev 0.00/255 < 8/255 (flat image)");
    EXPECT_EQ(flat_frame_check({}).error(), "empty image");
    // Grey 0 beside grey 16: a standard deviation of exactly 8/255 passes, 15 falls short.
    std::vector<std::uint8_t> two = grey(2, 1, 0);
    set_grey(two, 1, 16);
    EXPECT_TRUE(flat_frame_check(two));
    set_grey(two, 1, 15);
    EXPECT_EQ(flat_frame_check(two).error(), "luminance std-dev 7.50/255 < 8/255 (flat image)");
}

TEST(FrameSanityCheck, JudgesDarkInteriorsByUniformityAlone) {
    // Nearly black with a few lit pixels.
    std::vector<std::uint8_t> dark = grey(100, 10, 0);
    for (std::size_t i = 0; i < 5; ++i) set_grey(dark, i * 97, 40);
    EXPECT_TRUE(frame_sanity_check("light-cave", dark));
    EXPECT_TRUE(frame_sanity_check("cave-deep-night", dark));
    EXPECT_FALSE(frame_sanity_check("hud", dark));
    EXPECT_FALSE(frame_sanity_check("cave", dark));
    EXPECT_EQ(frame_sanity_check("cave-deep-noon", grey(4, 4, 0)).error(), "uniform frame");
    EXPECT_EQ(frame_sanity_check("overcast-night", std::vector<std::uint8_t>{1, 2}).error(), "uniform frame");
    // Only colour counts: alpha differences leave the frame uniform.
    std::vector<std::uint8_t> alpha = grey(4, 1, 9);
    alpha[7] = 3;
    EXPECT_FALSE(frame_sanity_check("v5-cave-dark", alpha));
}

TEST(FrameSanityCheck, RefusesOnePercentOfPureBlackOutdoors) {
    // Two greys in stripes (std-dev well over 8/255), then 1 in 100 pixels pure black.
    std::vector<std::uint8_t> img = grey(100, 100, 60);
    for (std::size_t i = 0; i < 10000; i += 2) set_grey(img, i, 200);
    for (std::size_t i = 1; i < 10000; i += 101) set_grey(img, i, 0);  // 99 pixels
    EXPECT_TRUE(frame_sanity_check("overview", img));
    set_grey(img, 9999, 0);
    const auto black = frame_sanity_check("overview", img);
    ASSERT_FALSE(black);
    EXPECT_EQ(black.error(), "1.00 % pure-black pixels >= 1 %");
    // The cave scene runs the flat test only.
    EXPECT_TRUE(frame_sanity_check("v5-mouth-in", img));
}

TEST(ImageMetrics, MeasureLumaStepsAndDifferences) {
    EXPECT_DOUBLE_EQ(mean_luma({}), 0.0);
    EXPECT_DOUBLE_EQ(mean_luma(grey(3, 3, 255)), 1.0);
    EXPECT_DOUBLE_EQ(luma(255, 0, 0), double{0.2126f});

    const auto black = grey(4, 4, 0), white = grey(4, 4, 255);
    EXPECT_EQ(*image_diff(black, black), (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(*image_diff(black, white), (std::array<double, 3>{1.0, 1.0, 1.0}));
    EXPECT_EQ(image_diff(black, grey(4, 3, 0)).error(), "images differ in size");

    // Black above row 6, white from it: the point at y 5 sees the whole step; three rows
    // further down a quarter of its upper band is white.
    std::vector<std::uint8_t> img = grey(3, 14, 0);
    for (std::size_t p = 6 * 3; p < 14 * 3; ++p) set_grey(img, p, 255);
    const std::pair<std::uint32_t, std::uint32_t> at5[] = {{1, 5}};
    EXPECT_DOUBLE_EQ(band_step(img, 3, at5), 1.0);
    const std::pair<std::uint32_t, std::uint32_t> both[] = {{1, 5}, {1, 8}};
    EXPECT_DOUBLE_EQ(band_step(img, 3, both), (1.0 + 0.75) / 2.0);
    EXPECT_DOUBLE_EQ(band_step(img, 3, {}), 0.0);
}

TEST(ImageMetrics, LowerHalfContrastCountsWholeTilesOnly) {
    const auto checker = [](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> img = grey(w, h, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if ((x + y) % 2) set_grey(img, std::size_t{y} * w + x, 255);
        return img;
    };
    EXPECT_NEAR(lower_half_local_contrast(checker(64, 127), 64, 127), 0.5, 1e-9);
    EXPECT_NEAR(lower_half_local_contrast(checker(130, 127), 130, 127), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(lower_half_local_contrast(checker(64, 126), 64, 126), 0.0);
    EXPECT_DOUBLE_EQ(lower_half_local_contrast(checker(63, 200), 63, 200), 0.0);
    // Uniform tiles: nothing but the rounding of the sums.
    EXPECT_NEAR(lower_half_local_contrast(grey(128, 256, 90), 128, 256), 0.0, 1e-6);
}

TEST(ImageMetrics, BoundTheNightSceneLuma) {
    EXPECT_TRUE(night_luma_check(grey(4, 4, 8)));
    EXPECT_TRUE(night_luma_check(grey(4, 4, 80)));
    // 80.2 on average: one pixel in five one step brighter.
    std::vector<std::uint8_t> img = grey(5, 1, 80);
    set_grey(img, 2, 81);
    const auto bright = night_luma_check(img);
    ASSERT_FALSE(bright);
    EXPECT_EQ(bright.error(), "night: mean luma 80.2/255 not in 8..80/255");
    EXPECT_FALSE(night_luma_check(grey(4, 4, 7)));
}

TEST(CameraRays, LeaveThePinholeThroughPixelCentres) {
    const CaptureCamera level{};
    const glm::vec3 centre = pixel_ray(level, 1, 1, 3, 3);
    EXPECT_FLOAT_EQ(centre.x, 0.0f);
    EXPECT_FLOAT_EQ(centre.y, 0.0f);
    EXPECT_FLOAT_EQ(centre.z, -1.0f);
    // Top-left of a 2:1 image: up and to the left, scaled by the aspect.
    const glm::vec3 corner = pixel_ray(level, 0, 0, 4, 2);
    EXPECT_FLOAT_EQ(corner.x, -0.75f * TAN_HALF_FOV * 2.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.5f * TAN_HALF_FOV);
    // Turned a quarter to the left, forward is -x.
    const CaptureCamera left{glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)), glm::vec3(0.0f)};
    const glm::vec3 turned = pixel_ray(left, 1, 1, 3, 3);
    EXPECT_NEAR(turned.x, -1.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
}

TEST(CameraRays, WalkTheGridToTheFirstSolidBlock) {
    const auto world = world_with({{3, 0, 0}, {0, 5, 0}});
    const RayHit along = raycast_solid({0.5f, 0.5f, 0.5f}, {2.0f, 0.0f, 0.0f}, 10.0f, world);
    EXPECT_TRUE(along.hit);
    EXPECT_EQ(along.cell, glm::ivec3(3, 0, 0));
    EXPECT_EQ(along.normal, glm::ivec3(-1, 0, 0));
    EXPECT_FLOAT_EQ(along.distance, 2.5f);
    EXPECT_FALSE(raycast_solid({0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 2.0f, world).hit);

    const RayHit inside = raycast_solid({3.2f, 0.1f, 0.9f}, {0.0f, -1.0f, 0.0f}, 5.0f, world);
    EXPECT_TRUE(inside.hit);
    EXPECT_EQ(inside.normal, glm::ivec3(0));
    EXPECT_FLOAT_EQ(inside.distance, 0.0f);

    // Up from below, through air in a loaded chunk, into the block at y 5.
    const RayHit up = raycast_solid({0.5f, 1.5f, 0.5f}, {0.0f, 1.0f, 0.0f}, 10.0f, world);
    EXPECT_EQ(up.cell, glm::ivec3(0, 5, 0));
    EXPECT_EQ(up.normal, glm::ivec3(0, -1, 0));
    // Unloaded chunks let the ray through; degenerate rays hit nothing.
    EXPECT_FALSE(raycast_solid({0.5f, 0.5f, 100.5f}, {1.0f, 0.0f, 0.0f}, 50.0f, world).hit);
    EXPECT_FALSE(raycast_solid({0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, 10.0f, world).hit);
    EXPECT_FALSE(raycast_solid({NAN, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, 10.0f, world).hit);
    EXPECT_FALSE(raycast_solid({0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, INFINITY, world).hit);

    const auto samples = camera_ray_grid(CaptureCamera{}, 10, 7, 3, 10.0f, world);
    ASSERT_EQ(samples.size(), 3u * 4u);
    EXPECT_EQ(samples[0].pixel, 0u);
    EXPECT_EQ(samples[1].pixel, 3u);
    EXPECT_EQ(samples[4].pixel, 30u);
    EXPECT_NEAR(glm::length(samples[5].direction), 1.0f, 1e-6f);
}

TEST(CameraRays, SampleSkyOnlyInOpenColumns) {
    // Looking up 45 degrees from the origin of an empty world: every column is open.
    const CaptureCamera up{glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0)), glm::vec3(0.5f, 0.5f, 0.5f)};
    std::vector<std::uint8_t> img = grey(8, 8, 100);
    const game::mirror::ClientWorld empty;
    const auto open = sky_column_lumas(8, 8, 0.5f, 1.0f, up, empty, 2, 6, img);
    ASSERT_EQ(open.size(), 4u);
    EXPECT_EQ(open[0].first, 2u);
    EXPECT_DOUBLE_EQ(open[0].second, luma(100, 100, 100));
    // A roof over the camera closes them all.
    const auto world = world_with({{0, 3, -3}, {0, 3, -2}, {0, 2, -2}, {0, 2, -1}, {0, 1, -1}, {0, 3, -4}, {0, 4, -4},
                                   {-1, 3, -3}, {1, 3, -3}, {-1, 2, -2}, {1, 2, -2}});
    EXPECT_TRUE(sky_column_lumas(8, 8, 0.5f, 1.0f, up, world, 3, 5, img).empty());
    // A band no row reaches yields nothing either.
    EXPECT_TRUE(sky_column_lumas(8, 8, -1.0f, -0.9f, up, empty, 0, 8, img).empty());
    // The sky luma of a pixel is the middle of its five neighbours in the row.
    std::vector<std::uint8_t> row = grey(5, 1, 10);
    set_grey(row, 0, 250);
    set_grey(row, 1, 200);
    EXPECT_DOUBLE_EQ(sky_pixel_luma(row, 5, 2, 0), luma(10, 10, 10));
    EXPECT_DOUBLE_EQ(sky_pixel_luma(row, 5, 0, 0), luma(250, 250, 250));
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_images_test
