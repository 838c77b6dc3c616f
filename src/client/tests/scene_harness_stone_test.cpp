/*
 * These tests run the stone and step-shading checks on synthetic input, so no renderer is needed.
 * Uniform grey captures stand in for images, while small block worlds and scene table cameras
 * decide which pixels count as stone, open ground or step. The helpers in the anonymous namespace
 * must agree with each other: worlds and cameras both use seed 42, and a capture has exactly the
 * width and height of its view. The measures are tested first on tiny hand-computed images, then
 * the complete steps are tested through their failure text and log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/stone_checks.hpp"
#include "client/scene_harness/table.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fixtures.hpp"

namespace client::scene_harness::scene_harness_stone_test {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ClientWorld;

// Four bytes per pixel, all set to v, after which every fourth byte becomes 255 so that alpha is
// opaque whatever the grey. Widening w first keeps the product out of 32-bit arithmetic.
std::vector<std::uint8_t> grey_image(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

// The chunks around the origin of a fixture kind, as the scene world mirrors them.
ClientWorld fixture_world(std::uint8_t kind) {
    ClientWorld world;
    // Four by two by four chunks, 32 in all. A view that looks past them finds no blocks there, so
    // a new scene may need wider ranges.
    for (std::int32_t cx = -2; cx <= 1; ++cx)
        for (std::int32_t cy = 1; cy <= 2; ++cy)
            for (std::int32_t cz = -2; cz <= 1; ++cz) {
                const voxel_core::ChunkPos pos{cx, cy, cz};
                // Only the steps kind is hand built; any other kind, such as the 6 used below,
                // gives plain flat ground without that scene's own blocks. The result is
                // dereferenced unchecked, so every position in the loops must yield a chunk.
                auto chunk = kind == voxel_core::worldgen::FIXTURE_STEPS
                                 ? *voxel_core::worldgen::hand_built_fixture_chunk(kind, 42, pos)
                                 : voxel_core::worldgen::generate_chunk(42, voxel_core::worldgen::WorldgenKind::Flat, pos);
                world.insert_chunk(pos, std::make_shared<voxel_core::Chunk>(std::move(chunk)));
            }
    return world;
}

// Flat ground with the wall's cells set on top. A cell that set_block does not accept fails the
// calling test instead of quietly leaving a hole in the wall.
ClientWorld stone_wall_world() {
    ClientWorld world = fixture_world(6);
    std::vector<game::mirror::ChunkEvent> events;
    for (const BlockCell& c : stone_wall_cells().cells) EXPECT_TRUE(world.set_block(c.pos, c.block, events));
    return world;
}

// The name must be a known scene, because the lookup result is dereferenced without a check. The
// size is free, which lets tests use captures far smaller than real ones.
SceneView scene_view(std::string_view name, std::uint32_t w, std::uint32_t h) {
    const SceneRow& row = *scene_row_by_name(name)->row;
    const CameraTransform camera = scene_camera(row, 42);
    SceneView view{row.name, camera.rotation, camera.translation, w, h};
    view.sun_azimuth_deg = row.sun_azimuth_deg, view.sun_elevation_deg = row.sun_elevation_deg;
    return view;
}

// The pixel of a capture where a world point is seen.
std::pair<std::uint32_t, std::uint32_t> pixel_of(const SceneView& v, glm::vec3 p) {
    // The inverse rotation takes the offset from the eye into camera space, where the view runs
    // along negative z. Points must lie in front of the camera, so that -c.z is positive.
    const glm::vec3 c = glm::inverse(v.rotation) * (p - v.eye);
    // Focal length in pixels: half the height over the tangent of half the vertical field of view,
    // here 30 degrees. A height of 180 gives 90 / 0.577, about 156.
    const float f = static_cast<float>(v.height) / 2.0f / 0.57735026f;
    // Image rows grow downwards, hence the minus for y. The point must project inside the image,
    // since converting a negative float to unsigned is undefined.
    return {static_cast<std::uint32_t>(v.width / 2.0f + f * c.x / -c.z), static_cast<std::uint32_t>(v.height / 2.0f - f * c.y / -c.z)};
}

TEST(StoneMeasures, GlintShareCountsPixelsPastTwiceTheMedian) {
    struct Case {
        std::uint8_t bright;
        std::size_t bright_count;
        double share;
    };
    // 97 of 50 put the threshold near 100.
    for (const Case c : {Case{50, 0, 0.0}, Case{120, 3, 0.03}, Case{90, 3, 0.0}}) {
        // Of 100 pixels, three at 120 pass the threshold and give 0.03. Three at 90 are brighter
        // than the median of 50 but stay under it, so they give 0.
        auto image = grey_image(10, 10, 50);
        for (std::size_t i = 0; i < c.bright_count; ++i) std::fill_n(image.begin() + 4 * i, 3, c.bright);
        const auto share = glint_fraction(image, std::vector<std::uint8_t>(100, 1));
        ASSERT_TRUE(share);
        EXPECT_DOUBLE_EQ(*share, c.share) << int{c.bright};
    }
    // An empty mask leaves no pixels to take a median of, so the result is absent, not zero.
    EXPECT_FALSE(glint_fraction(grey_image(10, 10, 50), std::vector<std::uint8_t>(100, 0)));
}

TEST(StoneMeasures, HighFrequencyIsTheLaplacianOverTheMeanOnTheInteriorOnly) {
    // One bright pixel in a 3 x 3 block: the only interior pixel sees D = 8 x 50 - 8 x 90 = -320.
    auto image = grey_image(5, 5, 50);
    // Pixel (2, 2) starts at byte 48. Three bytes are filled so that alpha stays 255.
    std::fill_n(image.begin() + 4 * (2 + 2 * 5), 3, 90);
    std::vector<std::uint8_t> mask(25, 0);
    for (std::uint32_t y = 1; y <= 3; ++y)
        for (std::uint32_t x = 1; x <= 3; ++x) mask[x + y * 5] = 1;
    const HighFrequency hf = high_frequency_ratio(image, 5, 5, mask);
    ASSERT_TRUE(hf.valid);
    // The numerator comes from the one interior pixel, but the mean covers all nine masked ones:
    // (8 x 50 + 90) / 9 is about 54.4, and the ratio about 5.88.
    EXPECT_NEAR(hf.ratio, 320.0 / ((8 * 50.0 + 90.0) / 9.0), 1e-4);

    // A flat image is a valid measurement of 0, which callers must be able to tell from no
    // measurement.
    EXPECT_TRUE(high_frequency_ratio(grey_image(5, 5, 50), 5, 5, mask).valid);
    EXPECT_DOUBLE_EQ(high_frequency_ratio(grey_image(5, 5, 50), 5, 5, mask).ratio, 0.0);
    // A mask two pixels wide has no interior pixel however tall it is; a black one no mean.
    std::vector<std::uint8_t> strip(25, 0);
    for (std::uint32_t y = 0; y < 5; ++y) strip[1 + y * 5] = strip[2 + y * 5] = 1;
    EXPECT_FALSE(high_frequency_ratio(image, 5, 5, strip).valid);
    EXPECT_FALSE(high_frequency_ratio(grey_image(5, 5, 0), 5, 5, mask).valid);
}

TEST(StoneCrops, TheWallsFrontFaceCountsOnlyWhereStoneStandsOnStone) {
    const ClientWorld world = stone_wall_world();
    const SceneView view = scene_view("stone-wall", 320, 180);
    const CaptureCamera camera{view.rotation, view.eye};
    // pixel_of truncates to whole pixels, so the ray only passes near the point. The wall points
    // therefore sit mid-block, half a block from the nearest edge.
    const auto shows = [&](glm::vec3 p) {
        const auto [x, y] = pixel_of(view, p);
        return block_face_mask(camera, view.width, view.height, world, blocks::STONE, x, y);
    };
    EXPECT_TRUE(shows({2.5f, 67.5f, -7.0f}));
    EXPECT_TRUE(shows({2.5f, 66.5f, -7.0f}));
    EXPECT_FALSE(shows({2.5f, 65.5f, -7.0f}));  // the bottom row stands on the ground
    EXPECT_FALSE(shows({2.5f, 70.0f, -7.0f}));  // sky
    EXPECT_FALSE(block_face_mask(camera, view.width, view.height, world, blocks::COBBLESTONE, view.width / 2, view.height / 3));
}

TEST(StoneCrops, LogsEachCropAndFailsOnTooFewInteriorPixels) {
    const SceneView view = scene_view("stone-wall", 320, 180);
    // The mask comes from the world and the camera, not from the image, so a uniform grey still
    // yields a stone crop, with both measures at 0.
    const auto image = grey_image(view.width, view.height, 120);
    std::vector<std::string> info;
    EXPECT_EQ(stone_crops_step(image, view, stone_wall_world(), info), std::nullopt);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].starts_with("scene stone-wall: E241 crop stone stone_hf 0.0000 stone_glint 0.00000 (max 0.005) pixels "))
        << info[0];

    // Without its wall the scene has no stone to crop.
    info.clear();
    // The log line is written even when the crop fails, with n/a for measures that do not exist.
    EXPECT_EQ(stone_crops_step(image, view, fixture_world(6), info), "E241 stone-wall: crop stone: 0 interior pixels < 1000");
    EXPECT_EQ(info, std::vector<std::string>{"scene stone-wall: E241 crop stone stone_hf n/a stone_glint n/a (max 0.005) pixels 0 "
                                             "interior 0"});

    // "materials" crops stone, then cobblestone, and names both in one text.
    info.clear();
    SceneView materials = view;
    // The name alone selects the crops. The camera is still that of the stone wall, and the flat
    // world fails both crops.
    materials.name = "materials";
    EXPECT_EQ(stone_crops_step(image, materials, fixture_world(6), info),
              "E241 materials: crop stone: 0 interior pixels < 1000; crop cobblestone: 0 interior pixels < 1000");
    EXPECT_EQ(info.size(), 2u);

    info.clear();
    // A scene without crops passes and logs nothing.
    materials.name = "coast";
    EXPECT_EQ(stone_crops_step(image, materials, fixture_world(6), info), std::nullopt);
    EXPECT_TRUE(info.empty());
}

TEST(StepsShading, FootprintDistanceSortsBaseFromOpenGround) {
    struct Case {
        float x, z;
        double dist;
    };
    // The third case lies off a corner: 0.5 along each axis gives sqrt(0.25 + 0.25), so the
    // distance is Euclidean and not the larger axis offset.
    for (const Case c : {Case{-3.0f, 0.0f, 0.0f}, Case{-8.0f, 0.0f, 1.0f}, Case{1.5f, 2.5f, std::sqrt(0.5)},
                         Case{5.0f, 0.0f, 4.0f}, Case{13.0f, -2.0f, 1.0f}})
        EXPECT_DOUBLE_EQ(footprint_distance(c.x, c.z), c.dist) << c.x << ", " << c.z;
}

// Red equals the luma, green is 1.2 times and blue 0.9 times it. That puts the hue at 100 degrees
// at any brightness, so the colour checks pass and only the ratios or the count can fail.
ShadeRegion grey_region(double luma, std::uint64_t n = 1000) { return {luma, luma, luma * 1.2, luma * 0.9, n}; }

TEST(StepsShading, VerdictTakesTheFirstFailureInOrder) {
    // Base 0.4, open shadow 1.0, open sun 2.0, faces 0.8: every ratio passes.
    const std::array<ShadeRegion, 5> good{grey_region(0.4), grey_region(3.0, 0), grey_region(1.0), grey_region(2.0), grey_region(0.8)};
    struct Case {
        const char* what;
        // Index of the one region replaced: 0 step base in shadow, 1 step base in sun, 2 open
        // ground in shadow, 3 open ground in sun, 4 side faces in shadow. Region 1 has no samples
        // in the good set, yet the verdict passes.
        std::size_t region;
        ShadeRegion value;
        double faces_min;
        std::optional<std::string> text;
    };
    // Comparisons with NaN are false, so a NaN ratio passes. Rewriting a check as a negated
    // comparison would change that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some rows break two rules to pin the order. With sun at 4.5 the shadow ratio is 1.0 / 4.5 =
    // 0.222 and the faces ratio 0.8 / 4.5 = 0.178, but only the shadow is reported. G equal to B
    // also has a hue of 180 degrees, yet the G and B text wins.
    const std::vector<Case> cases{
        {"passes", 0, good[0], STEPS_FACES_MIN, std::nullopt},
        {"too few sunlit samples", 3, grey_region(2.0, 399), STEPS_FACES_MIN, "steps: 399 samples of open ground in sun < 400"},
        {"no occlusion", 0, grey_region(1.0), STEPS_FACES_MIN,
         "no ambient occlusion: step base in shadow / open ground in shadow 1.000 > 0.85"},
        {"occlusion at the bound", 0, grey_region(0.85), STEPS_FACES_MIN, std::nullopt},
        {"black shadow", 3, grey_region(4.5), STEPS_FACES_MIN, "near-black shadows: open ground in shadow / in sun 0.222 < 0.25"},
        {"faces 0.30 under 0.29", 4, grey_region(0.6), STEPS_FACES_MIN, std::nullopt},
        {"faces 0.30 under 0.36", 4, grey_region(0.6), STEPS_FACES_MIN_BLOOM,
         "near-black faces: side faces in shadow / open ground in sun 0.300 < 0.36"},
        {"a ratio not a number", 0, grey_region(nan), STEPS_FACES_MIN, std::nullopt},
        {"G equal to B", 2, {1.0, 0.30, 0.35, 0.35, 1000}, STEPS_FACES_MIN,
         "blue shade: open ground in shadow has G 89.2/255 <= B 89.2/255"},
        {"blue-green", 2, {1.0, 0.20, 0.35, 0.34, 1000}, STEPS_FACES_MIN,
         "blue-green shade: open ground in shadow hue 176.0\u00b0 > 160\u00b0 (RGB 51.0, 89.2, 86.7/255)"},
        {"warm green", 2, {1.0, 0.30, 0.32, 0.28, 1000}, STEPS_FACES_MIN, std::nullopt},
    };
    for (const Case& c : cases) {
        auto regions = good;
        regions[c.region] = c.value;
        EXPECT_EQ(steps_shading_verdict(regions, c.faces_min), c.text) << c.what;
    }
}

TEST(StepsShading, ClassifiesTheFixturesGroundAndWalls) {
    const ClientWorld world = fixture_world(voxel_core::worldgen::FIXTURE_STEPS);
    // A quarter of the scene's pixels still gives every class a hundred samples.
    const SceneView view = scene_view("steps", 640, 360);
    const auto image = grey_image(view.width, view.height, 100);
    const StepsClasses k = classify_steps(image, view, world);
    // Region 1, step base in sun, is left out because the verdict does not need it.
    for (const std::size_t c : {0u, 2u, 3u, 4u}) {
        EXPECT_GE(k.regions[c].count, 100u) << c;
        EXPECT_NEAR(k.regions[c].luma, 100.0 / 255.0, 1e-6) << c;
    }
    EXPECT_GT(k.pillar_x.count + k.pillar_z.count, 0u);

    // Too small a capture classifies nothing.
    std::vector<std::string> info;
    const SceneView tiny = scene_view("steps", 5, 5);
    // 25 pixels cannot reach 400 samples in any class. The first class checked is named, and the
    // luma line is still logged.
    EXPECT_EQ(steps_shading_step(grey_image(5, 5, 100), tiny, world, 0, info), "steps: 0 samples of step base in shadow < 400");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].starts_with("scene steps: ground luma: step base in shadow 0.0/255 (0 samples), in sun 0.0/255 (0 samples);"))
        << info[0];
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_stone_test
