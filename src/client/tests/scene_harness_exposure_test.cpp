#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/exposure_checks.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/sunlit_samples.hpp"
#include "client/scenes/kit/toy_render.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_exposure_test {
namespace {

namespace blocks = voxel_core::blocks;
using client_test::filled;
using client_test::set_pixel;
using game::mirror::ClientWorld;
using Pixels = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

const glm::quat LEVEL{1.0f, 0.0f, 0.0f, 0.0f};  // looking along -z
// Straight down from 25 blocks over a grass floor whose tops are at y = 65: the view spans 29
// blocks, so samples 8 pixels apart on a 160-pixel capture (4 apart on 80) fall in cells of their own.
const glm::quat DOWN = glm::angleAxis(-std::numbers::pi_v<float> / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
const glm::vec3 ABOVE{16.0f, 90.0f, 16.0f};

SceneView view_of(std::string_view name, std::uint32_t w, std::uint32_t h, glm::quat rotation = LEVEL,
                  float azimuth = 0.0f, float elevation = 0.0f, glm::vec3 eye = glm::vec3(0.0f)) {
    SceneView v{name, rotation, eye, w, h};
    v.sun_azimuth_deg = azimuth;
    v.sun_elevation_deg = elevation;
    return v;
}

std::optional<std::string> step(const Pixels& px, const SceneView& view, const ClientWorld& world = ClientWorld{},
                                std::uint32_t variant_bits = 0) {
    std::vector<std::string> info;
    auto failure = exposure_step(px, view, world, variant_bits, info);
    // The underwater colour logs its own line.
    EXPECT_TRUE(view.name == "underwater" || !info.empty()) << view.name;
    return failure;
}

void put(ClientWorld& world, glm::ivec3 cell, voxel_core::BlockId id) {
    const voxel_core::ChunkPos pos{cell.x >> 5, cell.y >> 5, cell.z >> 5};
    const auto held = world.chunks.find(pos);
    voxel_core::Chunk chunk = held != world.chunks.end() && held->second ? *held->second : voxel_core::Chunk(blocks::AIR);
    voxel_core::chunk_set_block(chunk,
                                voxel_core::LocalPos{static_cast<std::uint8_t>(cell.x & 31), static_cast<std::uint8_t>(cell.y & 31),
                                                     static_cast<std::uint8_t>(cell.z & 31)},
                                id);
    world.insert_chunk(pos, std::make_shared<voxel_core::Chunk>(chunk));
}

// A grass floor over x, z 0..31 at y = 64.
ClientWorld grass_floor() {
    ClientWorld world;
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, blocks::GRASS);
    world.insert_chunk({0, 2, 0}, std::make_shared<voxel_core::Chunk>(layer));
    return world;
}

// The cell the ray through pixel (x, y) of the downward view stops at.
glm::ivec3 cell_under(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const ClientWorld& world) {
    const CaptureCamera cam{DOWN, ABOVE};
    return raycast_solid(ABOVE, glm::normalize(pixel_ray(cam, x, y, w, h)), 128.0f, world).cell;
}

// Whole-capture means and clipped shares, at and just past each bound.
TEST(ExposureStep, HoldsTheWholeCaptureMeansAndClippedSharesToTheirBounds) {
    const auto with_clipped = [](std::uint32_t w, std::uint32_t h, std::uint8_t grey, std::uint32_t clipped) {
        Pixels px = filled(w, h, grey, grey, grey);
        for (std::uint32_t i = 0; i < clipped; ++i) set_pixel(px, w, i % w, i / w, 250, 0, 0);
        return px;
    };
    struct Case {
        const char* scene;
        std::uint32_t w, h;
        Pixels px;
        std::optional<std::string> failure;
    };
    const auto grey = [](std::uint32_t w, std::uint32_t h, std::uint8_t v) { return filled(w, h, v, v, v); };
    const std::vector<Case> cases{
        {"dusk", 30, 30, grey(30, 30, 170), std::nullopt},
        {"dusk", 30, 30, grey(30, 30, 171), "dusk: mean luma 171.0/255 (max 170/255), top third 0.00 % clipped (max 1 %)"},
        // The top third of 100 x 30 is 1000 pixels: 10 clipped ones are 1 %.
        {"dusk", 100, 30, with_clipped(100, 30, 100, 10), std::nullopt},
        {"dusk", 100, 30, with_clipped(100, 30, 100, 11),
         "dusk: mean luma 99.8/255 (max 170/255), top third 1.10 % clipped (max 1 %)"},
        {"twilight", 8, 8, grey(8, 8, 8), std::nullopt},
        {"twilight", 8, 8, grey(8, 8, 60), std::nullopt},
        {"twilight", 8, 8, grey(8, 8, 7), "twilight: mean luma 7.0/255 not in 8..60/255"},
        {"twilight", 8, 8, grey(8, 8, 61), "twilight: mean luma 61.0/255 not in 8..60/255"},
        // The whole mean fails first even where the ground would fail too.
        {"night", 40, 40, grey(40, 40, 5), "night: mean luma 5.0/255 not in 8..80/255"},
        {"night", 40, 40, grey(40, 40, 20), std::nullopt},
        // Of 399 x 2 pixels only the lower row looks down: 399 ground pixels fail whatever their luma.
        {"night", 399, 2, grey(399, 2, 20), "night terrain: mean luma 20.0/255 over 399 pixels (min 4/255, 400 pixels)"},
        {"night", 400, 2, grey(400, 2, 20), std::nullopt},
        {"underwater", 8, 8, filled(8, 8, 60, 70, 60), std::nullopt},
        {"underwater", 8, 8, filled(8, 8, 61, 70, 60), "underwater: mean blue 60.0 < mean red 61.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(step(c.px, view_of(c.scene, c.w, c.h)), c.failure) << c.scene << " " << c.w << "x" << c.h;
}

TEST(ExposureStep, NightGroundDarkUnderABrightSkyFailsOnTheGround) {
    Pixels px = filled(40, 40, 30, 30, 30);
    for (std::uint32_t y = 20; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) set_pixel(px, 40, x, y, 3, 3, 3);
    EXPECT_EQ(step(px, view_of("night", 40, 40)), "night terrain: mean luma 3.0/255 over 800 pixels (min 4/255, 400 pixels)");
}

// A level view with the sun straight ahead on the horizon: the sun cone is about 15 pixels round the
// centre of a 160 x 90 capture.
Pixels sun_picture(std::uint8_t sun, std::uint8_t sky, std::uint8_t ground) {
    const glm::vec3 s = scene_sun_direction(0.0f, 0.0f);
    return scenes::kit::toy_render(LEVEL, 160, 90, [&](glm::vec3 d, std::uint32_t, std::uint32_t) -> Rgb {
        if (glm::dot(d, s) >= 0.9848077f) return {sun, sun, sun};
        return d.y > 0.0f ? Rgb{sky, sky, sky} : Rgb{ground, ground, ground};
    });
}

TEST(ExposureStep, SunGlowNeedsItsPixelsAndStaysUnderItsBound) {
    EXPECT_EQ(step(sun_picture(218, 100, 60), view_of("sunset-into-sun", 160, 90)), std::nullopt);
    const auto bright = step(sun_picture(219, 100, 60), view_of("sunset-into-sun", 160, 90));
    ASSERT_TRUE(bright);
    EXPECT_TRUE(bright->starts_with("sunset glare: 0.00 % clipped (max 2 %), sun glow mean luma 219.0/255 over ")) << *bright;
    // The sun behind the camera leaves no glow pixels.
    EXPECT_EQ(step(sun_picture(100, 100, 60), view_of("sunset-into-sun", 160, 90, LEVEL, 180.0f, 0.0f)),
              "sunset glare: 0.00 % clipped (max 2 %), sun glow mean luma 0.0/255 over 0 pixels (max 218/255, min 400 pixels)");
    // A clipped ground is glare under a glow within its bound.
    const auto glare = step(sun_picture(150, 100, 255), view_of("sunset-into-sun", 160, 90));
    ASSERT_TRUE(glare);
    EXPECT_TRUE(glare->starts_with("sunset glare: 4")) << *glare;
}

TEST(ExposureStep, SunriseJudgesGlareThenSkyThenGround) {
    const SceneView view = view_of("sunrise", 160, 90);
    // The sky leaves out the 10 degrees round the sun; the lower half takes in what lies there.
    EXPECT_EQ(step(sun_picture(240, 215, 30), view), std::nullopt);
    EXPECT_EQ(step(sun_picture(240, 216, 30), view), "sunrise sky: mean luma 216.0/255 over 6896 pixels (max 215/255, min 400 pixels)");
    EXPECT_EQ(step(sun_picture(29, 200, 29), view), "sunrise ground: lower-half mean luma 29.0/255 < 30/255");
    // A clipped sky and a dark ground: the glare is named.
    EXPECT_EQ(step(sun_picture(240, 255, 10), view), "sunrise glare: 47.89 % clipped > 2 %");
}

TEST(ExposureStep, AfterglowFailsOnlyOnGlare) {
    // The sun below the horizon straight ahead: the afterglow cone lies about the horizon ahead.
    const SceneView ahead = view_of("sunset-afterglow-3", 160, 90, LEVEL, 0.0f, -3.0f);
    EXPECT_EQ(step(sun_picture(240, 100, 60), ahead), std::nullopt);
    EXPECT_TRUE(step(sun_picture(250, 100, 60), ahead));
    // Behind the camera there are no afterglow pixels; that alone does not fail.
    std::vector<std::string> info;
    EXPECT_EQ(exposure_step(sun_picture(240, 100, 60), view_of("sunset-afterglow-8", 160, 90, LEVEL, 180.0f, -8.0f),
                            ClientWorld{}, 0, info),
              std::nullopt);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "scene sunset-afterglow: 0.00 % clipped (max 2 %), afterglow mean luma 0.0/255, RGB [0, 0, 0] over 0 pixels");
}

TEST(SunlitSamples, KeepOnlyFacesTheSunLightsAndFlagGrassTops) {
    ClientWorld world = grass_floor();
    const Pixels px = filled(160, 160, 90, 120, 60);
    const CaptureCamera cam{DOWN, ABOVE};
    std::vector<SunlitSample> lit = sunlit_samples(px, 160, 160, cam, 150.0f, 45.0f, world);
    ASSERT_EQ(lit.size(), 400u);
    EXPECT_EQ(lit[0], 1u | 90u << 8 | 120u << 16 | 60u << 24);
    // A sun under the horizon lights no top face.
    EXPECT_TRUE(sunlit_samples(px, 160, 160, cam, 150.0f, -5.0f, world).empty());
    // A dirt top is sampled but not as grass.
    put(world, cell_under(0, 0, 160, 160, world), blocks::DIRT);
    lit = sunlit_samples(px, 160, 160, cam, 150.0f, 45.0f, world);
    ASSERT_EQ(lit.size(), 400u);
    EXPECT_EQ(lit[0] & 1u, 0u);
    // The ray through pixel (80, 80) meets the top of (16, 64, 16) just past x = 16: with the sun
    // low toward +z, a block at (15, 65, 17) shades only the shadow ray that starts 0.3 to -x.
    Pixels marked = px;
    set_pixel(marked, 160, 80, 80, 1, 2, 3);
    const SunlitSample mark = 1u | 1u << 8 | 2u << 16 | 3u << 24;
    const auto has_mark = [&] {
        const auto all = sunlit_samples(marked, 160, 160, cam, 180.0f, 20.0f, world);
        return std::ranges::find(all, mark) != all.end();
    };
    ASSERT_EQ(cell_under(80, 80, 160, 160, world), glm::ivec3(16, 64, 16));
    EXPECT_TRUE(has_mark());
    put(world, {15, 65, 17}, blocks::STONE);
    EXPECT_FALSE(has_mark());
}

TEST(ExposureStep, SunlitGrassNeedsFourHundredSamplesAndItsMean) {
    ClientWorld world = grass_floor();
    const SceneView view = view_of("shadows", 160, 160, DOWN, 150.0f, 45.0f, ABOVE);
    EXPECT_EQ(step(filled(160, 160, 76, 76, 76), view, world), std::nullopt);
    EXPECT_EQ(step(filled(160, 160, 75, 75, 75), view, world), "dark sunlit grass: mean luma 75.0/255 < 76/255");
    put(world, cell_under(0, 0, 160, 160, world), blocks::DIRT);
    EXPECT_EQ(step(filled(160, 160, 76, 76, 76), view, world), "shadows: 399 sunlit grass samples < 400");
}

TEST(ExposureStep, SunlitPercentileStaysUnderItsExclusiveBound) {
    const ClientWorld world = grass_floor();
    struct Case {
        const char* scene;
        std::uint32_t width;  // 160 columns of 160 rows give 400 samples, 136 give 340
        std::uint8_t channel;
        std::uint32_t variant_bits;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases{
        {"materials", 160, 235, 0, std::nullopt},
        {"materials", 160, 235, 1, "washed out: the sunlit 99th-percentile channel 235 >= 235"},
        {"materials", 160, 236, 0, "washed out: the sunlit 99th-percentile channel 236 >= 236"},
        {"materials-morning", 160, 249, 1, std::nullopt},
        {"materials-morning", 160, 250, 0, "washed out: the sunlit 99th-percentile channel 250 >= 250"},
        {"materials-morning", 136, 100, 0, "materials: 340 sunlit samples < 400"},
    };
    for (const Case& c : cases) {
        const SceneView view = view_of(c.scene, c.width, 160, DOWN, 150.0f, 45.0f, ABOVE);
        EXPECT_EQ(step(filled(c.width, 160, 20, c.channel, 40), view, world, c.variant_bits), c.failure)
            << c.scene << " " << int(c.channel);
    }
    // Four samples of 400 brighter than the rest sit above the 99th percentile; five reach it.
    Pixels px = filled(160, 160, 200, 200, 200);
    for (std::uint32_t i = 0; i < 4; ++i) set_pixel(px, 160, 8 * i, 0, 255, 255, 255);
    const SceneView view = view_of("materials", 160, 160, DOWN, 150.0f, 45.0f, ABOVE);
    EXPECT_EQ(step(px, view, world), std::nullopt);
    set_pixel(px, 160, 32, 0, 255, 255, 255);
    EXPECT_EQ(step(px, view, world), "washed out: the sunlit 99th-percentile channel 255 >= 236");
    // No sunlit surface: the percentile is none and the count fails.
    std::vector<std::string> info;
    EXPECT_EQ(exposure_step(px, view_of("materials", 160, 160, DOWN, 150.0f, -5.0f, ABOVE), world, 0, info),
              "materials: 0 sunlit samples < 400");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "scene materials: sunlit 99th-percentile channel None (max 236, exclusive) over 0 samples");
}

TEST(LowAngleStep, CountsGrassTopsWithABrightChannel) {
    ClientWorld world = grass_floor();
    const SceneView view = view_of("low-angle", 80, 80, DOWN, 150.0f, 30.0f, ABOVE);
    const auto run = [&](const Pixels& px) {
        std::vector<std::string> info;
        auto failure = low_angle_step(px, view, world, info);
        EXPECT_EQ(info.size(), 1u);
        return failure;
    };
    Pixels px = filled(80, 80, 150, 199, 90);
    for (std::uint32_t i = 0; i < 3; ++i) set_pixel(px, 80, 4 * i, 0, 90, 200, 90);
    EXPECT_EQ(run(px), std::nullopt);
    set_pixel(px, 80, 12, 0, 90, 90, 200);
    EXPECT_EQ(run(px), "bright backlit grass: 1.00 % of grass pixels have a channel \u2265 200 (max 1 %)");
    // A sand top is no grass sample.
    put(world, cell_under(40, 40, 80, 80, world), blocks::SAND);
    EXPECT_EQ(run(px), "low-angle: 399 grass samples < 400");
    std::vector<std::string> info;
    EXPECT_EQ(low_angle_step(px, view_of("shadows", 80, 80, DOWN, 150.0f, 30.0f, ABOVE), world, info), std::nullopt);
    EXPECT_TRUE(info.empty());
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_exposure_test
