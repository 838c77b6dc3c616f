// The light watch: the time of day it pins, the frame measures on small synthetic frames drawn
// from the same rays over a fixture world, the snapshot it measures against, the counters'
// first-frame notes and the report with its null rules, keys and exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/launch.hpp"
#include "client/app/options.hpp"
#include "client/visuals/sun.hpp"
#include "client/watch/light_measures.hpp"
#include "client/watch/lightwatch.hpp"
#include "client/watch/watch_plugins.hpp"
#include "engine/log.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"

namespace client::watch::lightwatch::watch_lightwatch_test {
namespace {

using base::json::Value;
namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

constexpr float PI = std::numbers::pi_v<float>;

// Object keys come out in a fixed order, so whole reports can be compared as plain text.
std::string text_of(const Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

// Stone up to y 63 over chunk columns -2..1, air above, with the torchlight wall at corner
// (0, 63, 0): cells x 1..3, y 64..66 at z 0, and the torch at (2, 64, 2).
struct Fixture {
    game::mirror::ClientWorld world;
    autopilot::TorchSite site;
    TorchInput input;

    Fixture() {
        // One stone and one air chunk are shared by all positions. They are held as const, so a
        // block change has to give its position a chunk of its own; writing in place would put the
        // wall into every air chunk.
        const auto stone = std::make_shared<const voxel_core::Chunk>(blocks::STONE);
        const auto air = std::make_shared<const voxel_core::Chunk>();
        for (std::int32_t cx = -2; cx <= 1; ++cx) {
            for (std::int32_t cz = -2; cz <= 1; ++cz) {
                // Chunks are 32 cells high: cy 0 and 1 make the stone of y 0 to 63, and cy 2 to 4
                // the air up to y 159, which holds both cameras.
                for (std::int32_t cy = 0; cy <= 4; ++cy) world.insert_chunk({cx, cy, cz}, cy < 2 ? stone : air);
            }
        }
        site.corner = {0, 63, 0};
        std::size_t i = 0;
        // Fills the wall row by row from the bottom: cells[0] is (1, 64, 0) and cells[8] is (3,
        // 66, 0). The order matters below, where the first nine are taken as the wall and the
        // tenth as the torch.
        for (std::int32_t dy = 1; dy <= 3; ++dy) {
            for (std::int32_t dx = 1; dx <= 3; ++dx) site.cells[i++] = {dx, 63 + dy, 0};
        }
        site.cells[9] = {2, 64, 2};
        // set_block reports its changes here; the fixture has no use for them.
        std::vector<game::mirror::ChunkEvent> events;
        for (std::size_t k = 0; k < 9; ++k) world.set_block(site.cells[k], blocks::STONE, events);
        world.set_block(site.cells[9], blocks::TORCH, events);
        // The y of the ground's stone cells, not of the surface, which lies one higher at y 64.
        input.site_y = 63;
        std::copy_n(site.cells.begin(), 9, input.wall.begin());
        input.torch = site.cells[9];
        input.night = true;
    }
};

// Built once and handed out as const, so the tests share it without affecting one another. A test
// that needs another world, such as the flooded one, copies it first.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Four bytes a pixel, row after row: pixel (x, y) starts at 4 * (x + width * y).
struct Frame {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Paints every pixel from what its ray meets: `ground(r)` on the site's ground at distance r
// from the torch, `wall(x, y)` on the wall, grey elsewhere.
template <class Ground, class Wall>
Frame paint(const LightCamera& cam, std::uint32_t w, std::uint32_t h, Ground&& ground, Wall&& wall) {
    const Fixture& f = fixture();
    // Starting from 255 leaves the alpha bytes opaque, since the loop overwrites just the three
    // colour bytes.
    Frame out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::array<std::uint8_t, 3> c{90, 90, 90};
            // Painting and measuring take their rays from the same function, so a pixel is painted
            // with the light of the very spot that the measure assigns to it.
            const glm::vec3 d = light_pixel_ray(cam, static_cast<float>(x), static_cast<float>(y), w, h);
            // ABOVE is 30 m over the ground and its corner rays are longer, so 96 m leaves ample
            // room for them to land.
            const auto hit = cpu_light_ray(f.world, cam.position, d, 96.0f);
            // The ground is met from above on a cell of y 63. The torch and the sides of the stone
            // fail this test and stay grey unless they belong to the wall.
            if (hit.hit && hit.cell.y == 63 && hit.normal == glm::ivec3(0, 1, 0)) {
                // The distance is measured along a unit vector, so the ray has to be normalized
                // before it is scaled.
                const glm::vec3 p = cam.position + glm::normalize(d) * hit.distance;
                // The torch's cell begins at 2, so its centre is at 2.5 on both axes. Clamping
                // before the rounding keeps the cast to a byte in range for whatever the ground
                // function returns.
                const auto l = static_cast<std::uint8_t>(std::lround(std::clamp(ground(std::hypot(p.x - 2.5f, p.z - 2.5f)), 0.0, 255.0)));
                c = {l, l, l};
            } else if (hit.hit && hit.cell.z == 0 && hit.cell.y >= 64 && hit.cell.y <= 66 && hit.cell.x >= 1 && hit.cell.x <= 3) {
                c = wall(x, y);
            }
            std::copy(c.begin(), c.end(), out.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (x + std::size_t{w} * y)));
        }
    }
    return out;
}

// The identity rotation looks along -z, and a quarter turn of -90 degrees about x points it
// straight down. The camera hangs above the torch's centre, 94 - 64 = 30 m over the surface.
const LightCamera ABOVE{glm::angleAxis(-PI / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)), {2.5f, 94.0f, 2.5f}};
// Faces the wall squarely: x 2.5 and y 65.5 are the middle of the cells 1..3 and 64..66, and the
// wall's front is at z 1, so the camera stands 4 m away.
const LightCamera FRONT{glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {2.5f, 65.5f, 5.0f}};

// A wall function that ignores the pixel, for tests where the wall is of one colour.
auto plain_wall(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return [=](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{r, g, b}; };
}

// Takes the frame by value, so the caller's pixels cannot be changed by the measure. The input is
// a copy of the fixture's too, with the time of day and the camera set for this call.
TorchSample measure(Frame frame, bool night, bool bgra = false) {
    TorchInput in = fixture().input;
    in.night = night;
    TorchScratch scratch;
    in.camera = ABOVE;
    return measure_torch_frame(frame.rgba, frame.width, frame.height, bgra, in, fixture().world, scratch);
}

// The same measure from the front, where the wall fills the view; the colour and stone tests need
// it.
TorchSample measure_front(Frame frame, bool night) {
    TorchInput in = fixture().input;
    in.night = night;
    in.camera = FRONT;
    TorchScratch scratch;
    return measure_torch_frame(frame.rgba, frame.width, frame.height, false, in, fixture().world, scratch);
}

TEST(LightwatchTime, TheModesResolveToTheMorningSunAndLabelThemselves) {
    EXPECT_EQ(watch_day_fraction(MODE_NIGHT, 0.0f), 0.0f);
    EXPECT_EQ(watch_day_fraction(MODE_NOON, 0.0f), 0.5f);
    EXPECT_FALSE(watch_day_fraction(MODE_SUN, 46.0f).has_value()) << "the sun never climbs past 45 degrees";
    for (const float deg : {0.0f, 12.5f, 30.0f, 45.0f}) {
        // The sun passes a height twice a day, so an answer at or before 0.5 shows that the
        // morning was chosen.
        const auto f = watch_day_fraction(MODE_SUN, deg);
        ASSERT_TRUE(f) << deg;
        EXPECT_LE(*f, 0.5f) << deg;
        EXPECT_GE(visuals::sun_position(*f).elevation_deg, deg) << deg;
        // A step of 1e-4 of a day is about 9 seconds. Still lower at that moment, the sun reaches
        // the height at f and not earlier.
        EXPECT_LT(visuals::sun_position(*f - 1e-4f).elevation_deg, deg) << "the first such time: " << deg;
    }
    // Height 0 is sunrise, a quarter of the way from midnight at 0 to the next midnight.
    EXPECT_NEAR(*watch_day_fraction(MODE_SUN, 0.0f), 0.25f, 1e-3f);
    EXPECT_EQ(time_label(MODE_NIGHT, 0.0f), "night");
    EXPECT_EQ(time_label(MODE_NOON, 0.0f), "noon");
    EXPECT_EQ(time_label(MODE_SUN, 30.0f), "sun:30");
    // The label drops needless decimals: 30 prints bare, 12.5 keeps its fraction.
    EXPECT_EQ(time_label(MODE_SUN, 12.5f), "sun:12.5");
    // The parser takes heights from 0 to 90 and refuses others, empty or non-numeric ones
    // included. It does not ask whether the sun gets there: sun:90 parses, while the resolver has
    // no answer above 45.
    for (const auto& [word, ok] : {std::pair{"night", true}, {"noon", true}, {"sun:0", true}, {"sun:90", true}, {"sun:91", false},
                                   {"sun:", false}, {"sun:x", false}, {"dusk", false}}) {
        EXPECT_EQ(app::parse_lightwatch_at(word).has_value(), ok) << word;
    }
}

TEST(LightwatchMeasures, RingsReachAndKinksFollowTheGroundLight) {
    // Ground light falling linearly to 6 m and flat beyond: the reach is the 5.5-6 m ring's edge.
    const auto falling = [](float r) { return 40.0 + 120.0 * std::max(0.0, 1.0 - r / 6.0); };
    // The light starts at 160 under the torch and loses 120 / 6 = 20 levels a metre until it stays
    // at 40.
    const TorchSample smooth = measure(paint(ABOVE, 640, 480, falling, plain_wall(90, 90, 90)), true);
    EXPECT_GT(smooth.ground_samples, 10000u);
    ASSERT_TRUE(smooth.reach_m);
    // The reach is compared with the light 13-15 m out, which is 40 here. The ring from 5.5 to 6 m
    // is still a few levels brighter and the next one is not, so the outer edge 6 is reported.
    EXPECT_FLOAT_EQ(*smooth.reach_m, 6.0f);
    ASSERT_TRUE(smooth.ring_kink_max);
    // Along the slope neighbouring rings differ by about 5 levels. At the knee the steps 5, 5, 0
    // give |5 - (5 + 0) / 2| = 2.5 levels, about 0.01 of 255 and well under the limit.
    EXPECT_LT(*smooth.ring_kink_max, 0.03) << "a straight fall bends only at its knee";
    // A step of 60 at 4 m is a kink.
    const auto stepped = [](float r) { return r < 4.0f ? 140.0 : 80.0; };
    const TorchSample kinked = measure(paint(ABOVE, 640, 480, stepped, plain_wall(90, 90, 90)), true);
    ASSERT_TRUE(kinked.ring_kink_max);
    // The edge at 4 m lies on a ring border, so each ring's median is purely 140 or 80. The steps
    // 0, 60, 0 give a kink of 60 levels, reported as a share of 255.
    EXPECT_NEAR(*kinked.ring_kink_max, 60.0 / 255.0, 1e-9);
    // The last ring brighter than the far ground ends where the step is.
    EXPECT_FLOAT_EQ(*kinked.reach_m, 4.0f);
    // No brighter ring: reach 0; too few samples 13-15 m out: none.
    EXPECT_FLOAT_EQ(*measure(paint(ABOVE, 640, 480, [](float) { return 50.0; }, plain_wall(90, 90, 90)), true).reach_m, 0.0f);
    // The same view with a hundredth of the pixels: the rings no longer hold enough samples, and
    // the values are absent rather than 0.
    const TorchSample small = measure(paint(ABOVE, 64, 48, falling, plain_wall(90, 90, 90)), true);
    EXPECT_FALSE(small.reach_m);
    EXPECT_FALSE(small.ring_kink_max);
}

TEST(LightwatchMeasures, WaterAndTheTorchStopTheRaysAndAreNoGround) {
    // Water one block deep over the ground west of x 0: the sand under it is not lit ground.
    game::mirror::ClientWorld wet = fixture().world;
    // Water is kept as levels beside the blocks, so the flooded world has the same stone and
    // differs just in this map.
    auto level = std::make_shared<game::mirror::LevelArray>();
    for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) {
        // Layer 0 of a chunk with cy 2 is y 64, directly on the ground.
        for (std::uint32_t z = 0; z < voxel_core::CHUNK_SIZE; ++z) (*level)[voxel_core::cell_index(x, 0, z)] = 15;
    }
    // Chunk x -1 covers x -32 to -1, more than the camera sees to the west. One level array serves
    // the four chunks.
    for (std::int32_t cz = -2; cz <= 1; ++cz) wet.levels[{-1, 2, cz}] = level;
    const auto water = cpu_light_ray(wet, {-5.5f, 70.0f, 0.5f}, {0.0f, -1.0f, 0.0f}, LIGHT_RAY_M);
    ASSERT_TRUE(water.hit);
    EXPECT_EQ(water.kind, LightHitKind::Water);
    // x -5.5 lies in cell -6: cells are found by rounding down, not towards zero, which would give
    // -5.
    EXPECT_EQ(water.cell, glm::ivec3(-6, 64, 0));
    const auto torch = cpu_light_ray(wet, {2.5f, 70.0f, 2.5f}, {0.0f, -1.0f, 0.0f}, LIGHT_RAY_M);
    ASSERT_TRUE(torch.hit) << "the torch is not solid but stops the ray";
    EXPECT_EQ(torch.cell, glm::ivec3(2, 64, 2));
    EXPECT_EQ(torch.block, blocks::TORCH);
    // A ray that starts inside a solid block reports no hit, not a hit at distance 0.
    EXPECT_FALSE(cpu_light_ray(wet, {2.5f, 50.0f, 2.5f}, {0.0f, -1.0f, 0.0f}, LIGHT_RAY_M).hit) << "the camera inside stone";
    // From y 130 the torch's cell is 65 m down and the ground 66 m, both beyond the ray's length.
    EXPECT_FALSE(cpu_light_ray(wet, {2.5f, 130.0f, 2.5f}, {0.0f, -1.0f, 0.0f}, LIGHT_RAY_M).hit) << "ground past 64 m";

    const auto falling = [](float r) { return 40.0 + 120.0 * std::max(0.0, 1.0 - r / 6.0); };
    // Painted once, from the dry world. Both measures then get the same pixels, so the world is
    // the sole cause of a difference in their counts.
    Frame frame = paint(ABOVE, 320, 240, falling, plain_wall(90, 90, 90));
    TorchInput in = fixture().input;
    in.camera = ABOVE;
    TorchScratch scratch;
    // A second buffer, so that the flooded measure starts from the painted pixels whatever the dry
    // one does to its own.
    Frame copy = frame;
    const TorchSample dry = measure_torch_frame(frame.rgba, 320, 240, false, in, fixture().world, scratch);
    const TorchSample flooded = measure_torch_frame(copy.rgba, 320, 240, false, in, wet, scratch);
    // The view spans x -20.6 .. 25.6 at the ground; the water covers the 20.6 m west of x 0.
    EXPECT_NEAR(static_cast<double>(flooded.ground_samples) / static_cast<double>(dry.ground_samples), 25.6 / 46.2, 0.03);
}

TEST(LightwatchMeasures, RingHelpersNeedTwoHundredSamplesAndFourNeighbours) {
    // Rings are 0.25 m wide and begin at 1 m, so 1.1, 1.3, 1.6 and 1.8 fall into rings 0 to 3.
    // Ring 2 gets 199 samples, one below the minimum.
    std::vector<GroundSample> samples;
    for (int i = 0; i < 200; ++i) samples.push_back({1.1f, 10.0});
    for (int i = 0; i < 200; ++i) samples.push_back({1.3f, 20.0});
    for (int i = 0; i < 199; ++i) samples.push_back({1.6f, 30.0});  // one short
    for (int i = 0; i < 200; ++i) samples.push_back({1.8f, 40.0});
    auto rings = light_ring_medians(samples);
    EXPECT_EQ(rings[0], 10.0);
    EXPECT_FALSE(rings[2].has_value());
    EXPECT_FALSE(light_ring_kink(rings)) << "the short ring breaks the only run of four";
    // The 200th sample completes ring 2. The medians 10, 20, 30, 40 rise in equal steps, so there
    // is no bend and the kink is 0.
    samples.push_back({1.6f, 30.0});
    rings = light_ring_medians(samples);
    EXPECT_EQ(light_ring_kink(rings), 0.0);
    // Rings without a median are empty and break a run. Of the 37 just rings 5 to 8 are set, which
    // makes a single run of four to judge.
    std::array<std::optional<double>, 37> bent{};
    bent[5] = 0.0, bent[6] = 10.0, bent[7] = 50.0, bent[8] = 70.0;
    // The middle step is compared with the mean of the steps on either side: 10, 40 and 20 here.
    // This helper works in light levels; the division by 255 comes in the frame's measure.
    EXPECT_EQ(light_ring_kink(bent), 25.0) << "|40 - (10 + 20) / 2|";
}

TEST(LightwatchMeasures, TheWallsColourNeedsAThousandPixelsNearTheTorch) {
    const auto dark = [](float) { return 30.0; };
    const TorchSample s = measure_front(paint(FRONT, 320, 240, dark, plain_wall(200, 120, 40)), true);
    // Not every wall pixel is near enough to the torch to count for the colour, so the second
    // number is the smaller one.
    EXPECT_GT(s.wall_pixels, s.near_wall_pixels);
    ASSERT_TRUE(s.wall_valid) << s.near_wall_pixels;
    // The inverse of the sRGB curve for all but very dark values. The wall's colour is averaged in
    // linear light, so the painted bytes have to be decoded before they are compared.
    const auto lin = [](double v) { return std::pow((v / 255.0 + 0.055) / 1.055, 2.4); };
    EXPECT_NEAR(s.wall_rgb[0], lin(200.0), 1e-6);
    EXPECT_NEAR(s.wall_rgb[1], lin(120.0), 1e-6);
    EXPECT_NEAR(s.wall_rgb[2], lin(40.0), 1e-6);
    EXPECT_FALSE(s.stone_hf) << "the stone measures are the day's";
    // A frame of 40 by 30 has 1200 pixels in all, and the near part of the wall covers fewer than
    // the 1000 needed. The count is still reported, but the colour is not valid.
    const TorchSample tiny = measure_front(paint(FRONT, 40, 30, dark, plain_wall(200, 120, 40)), true);
    EXPECT_GT(tiny.near_wall_pixels, 0u);
    EXPECT_FALSE(tiny.wall_valid);
}

TEST(LightwatchMeasures, StoneDetailAndGlintByDay) {
    const auto ground = [](float) { return 60.0; };
    // An even wall gives zeros that are present, which is different from the empty values of a
    // wall that was not measured.
    const auto flat = measure_front(paint(FRONT, 320, 240, ground, plain_wall(120, 120, 120)), false);
    ASSERT_TRUE(flat.stone_hf && flat.stone_glint);
    EXPECT_EQ(*flat.stone_hf, 0.0);
    EXPECT_EQ(*flat.stone_glint, 0.0);
    // The ground's light is a night measure; by day the ground is not sampled at all.
    EXPECT_FALSE(flat.reach_m);
    EXPECT_EQ(flat.ground_samples, 0u);
    // One pixel in 16 glints at 250 over a wall of 100: a detailed wall with 1/16 bright.
    const auto glints = [](std::uint32_t x, std::uint32_t y) {
        // One column in four and one row in four: 1/4 * 1/4 = 1/16 of the pixels.
        const std::uint8_t v = (x % 4 == 0 && y % 4 == 0) ? 250 : 100;
        return std::array<std::uint8_t, 3>{v, v, v};
    };
    const auto rough = measure_front(paint(FRONT, 320, 240, ground, glints), false);
    ASSERT_TRUE(rough.stone_hf && rough.stone_glint);
    EXPECT_GT(*rough.stone_hf, 1.0);
    // The wall's outline does not fall on multiples of four pixels, so the share is near 1/16 and
    // not exactly that.
    EXPECT_NEAR(*rough.stone_glint, 1.0 / 16.0, 0.01);
    const auto small = measure_front(paint(FRONT, 40, 30, ground, glints), false);
    // Under MIN_PIXELS both stone values stay empty, even though the glints are there.
    EXPECT_LT(small.wall_pixels, MIN_PIXELS);
    EXPECT_FALSE(small.stone_hf || small.stone_glint);
}

TEST(LightwatchMeasures, OddBuffersAreEmptyAndBlueFirstFramesMeasureAlike) {
    const auto falling = [](float r) { return 40.0 + 120.0 * std::max(0.0, 1.0 - r / 6.0); };
    Frame frame = paint(FRONT, 320, 240, falling, plain_wall(200, 120, 40));
    Frame bgra = frame;
    // Swaps red and blue, which is what the bgra flag undoes. With the flag set the wall's colour
    // must match exactly, not just closely.
    for (std::size_t i = 0; i < bgra.rgba.size(); i += 4) std::swap(bgra.rgba[i], bgra.rgba[i + 2]);
    TorchInput in = fixture().input;
    in.camera = FRONT;
    TorchScratch scratch;
    const TorchSample a = measure_torch_frame(frame.rgba, 320, 240, false, in, fixture().world, scratch);
    const TorchSample b = measure_torch_frame(bgra.rgba, 320, 240, true, in, fixture().world, scratch);
    EXPECT_EQ(a.wall_rgb, b.wall_rgb);
    EXPECT_EQ(a.near_wall_pixels, b.near_wall_pixels);
    EXPECT_EQ(a.reach_m, b.reach_m);
    // 100 bytes cannot hold 320 * 240 * 4 = 307200. A buffer of the wrong size gives an empty
    // sample instead of a read past its end.
    const TorchSample odd = measure_torch_frame(std::span(frame.rgba).first(100), 320, 240, false, in, fixture().world, scratch);
    EXPECT_EQ(odd.wall_pixels, 0u);
    EXPECT_FALSE(odd.wall_valid || odd.reach_m || odd.ring_kink_max || odd.stone_hf);
    std::vector<double> rs;
    // The relief measure has the same guard for its own buffer.
    const ReliefSample r = measure_relief_frame(std::span(frame.rgba).first(100), 320, 240, false, FRONT, LightSnapshot{}, rs);
    EXPECT_EQ(r.relief_tiles, 0u);
    EXPECT_FALSE(r.relief_contrast);
}

TEST(LightwatchMeasures, ReliefCountsFarTilesAndTakesTheirMedianContrast) {
    auto snap = std::make_unique<LightSnapshot>();
    // Far ground 60 m up on level-4 tiles (512 m) for 6 km around.
    for (std::int32_t x = -12; x < 12; ++x) {
        // 12 tiles of 512 m on each side make 6144 m, far enough for shallow rays to land on a
        // tile.
        for (std::int32_t z = -12; z < 12; ++z) {
            game::mirror::StoredTile t;
            t.tile.planes.fill(0);
            // The first layer of the planes holds the heights, stored with 63 added: byte 123 is
            // ground at y 60. The other layers stay 0.
            std::fill_n(t.tile.planes.begin(), voxel_core::lod::LOD_LAYER_BYTES, std::uint8_t{63 + 60});
            snap->lod.tiles.emplace(game::mirror::TileKey{4, x, z}, std::move(t));
        }
    }
    // 10 degrees down from 100 m: the ground 40 m below is met from 230 m ahead onwards.
    const LightCamera cam{glm::angleAxis(-10.0f * PI / 180.0f, glm::vec3(1.0f, 0.0f, 0.0f)), {0.0f, 100.0f, 0.0f}};
    Frame frame{400, 240, std::vector<std::uint8_t>(400 * 240 * 4, 255)};
    for (std::uint32_t y = 0; y < 240; ++y) {
        for (std::uint32_t x = 0; x < 400; ++x) {
            // A checkerboard of 100 and 150. In a patch with equal parts of both the mean is 125
            // and every pixel is 25 away from it.
            const std::uint8_t v = (x + y) % 2 ? 150 : 100;
            for (int k = 0; k < 3; ++k) frame.rgba[4 * (x + 400 * y) + static_cast<std::size_t>(k)] = v;
        }
    }
    std::vector<double> scratch;
    const ReliefSample r = measure_relief_frame(frame.rgba, 400, 240, false, cam, *snap, scratch);
    EXPECT_GT(r.relief_tiles, 0u);
    EXPECT_LT(r.relief_tiles, 60u) << "the sky and the near ground are passed over";
    ASSERT_TRUE(r.relief_contrast);
    // The standard deviation of the checkerboard is 25 levels, the same for the counted tiles, so
    // their median is exactly 25 / 255.
    EXPECT_NEAR(*r.relief_contrast, 25.0 / 255.0, 1e-9);
    EXPECT_FALSE(meets_world_far(*snap, cam.position, {0.0f, -1.0f, -0.5f})) << "ground 45 m ahead";
    // Dropping 40 m at 0.05 a metre takes 800 m, well past the 256 m from which terrain counts as
    // far.
    EXPECT_TRUE(meets_world_far(*snap, cam.position, {0.0f, -0.05f, -1.0f}));
    EXPECT_FALSE(meets_world_far(*snap, cam.position, {0.0f, 0.2f, -1.0f})) << "the sky";
    // Mirrored chunk columns speak for themselves: over 320 m of mirrored air 1 km east the far
    // tiles, whose ground would be met 200 m ahead, are not asked, and the ground is met past it.
    const glm::vec3 east{1000.5f, 100.0f, 0.5f}, steep{0.0f, -0.2f, -1.0f};
    // Dropping 40 m at 0.2 a metre takes 200 m, which is less than 256 and so too near.
    EXPECT_FALSE(meets_world_far(*snap, east, steep)) << "the far tiles' ground 200 m ahead";
    const auto air = std::make_shared<const voxel_core::Chunk>();
    // Chunk x 31 covers 992 to 1023, where the ray starts, and cz -10 to 0 reach to z -320. There
    // the ray has sunk to 100 - 0.2 * 320 = 36, below the far ground at 60, so it is met as soon
    // as the mirrored columns end.
    for (std::int32_t cz = -10; cz <= 0; ++cz) {
        for (std::int32_t cy = 0; cy <= 4; ++cy) snap->world.insert_chunk({31, cy, cz}, air);
    }
    EXPECT_TRUE(meets_world_far(*snap, east, steep));
    // Without chunks or tiles each ray counts as sky, and with no tile to judge the contrast is
    // empty, not 0.
    const ReliefSample none = measure_relief_frame(frame.rgba, 400, 240, false, cam, LightSnapshot{}, scratch);
    EXPECT_EQ(none.relief_tiles, 0u);
    EXPECT_FALSE(none.relief_contrast);
}

TEST(LightwatchSnapshot, TheSiteBoxTakesTheMirroredChunksBetweenEyeAndSite) {
    const Fixture& f = fixture();
    // The box spans eye and site with 16 blocks to spare on each side. In the first row x runs
    // from -14 to 18, which touches chunks -1 and 0; the same holds on the other two axes, so 2 *
    // 2 * 2 = 8.
    struct Case {
        glm::vec3 eye;
        BlockPos site;
        std::size_t chunks;
    };
    const Case cases[] = {
        {{2.5f, 64.5f, 2.5f}, {2, 64, 2}, 8},              // one block: two chunks an axis
        {{40.0f, 64.5f, 2.5f}, {2, 64, 2}, 12},            // across a border: the chunks between too
        {{std::nanf(""), 64.5f, 2.5f}, {2, 64, 2}, 8},     // NaN as 0
        {{2.5f, 64.5f, 2.5f}, {200, 64, 2}, 3 * 2 * 2},    // only mirrored chunks: x -1..1 of -1..6
        {{2.5f, 64.5f, 2.5f}, {2, 200, 2}, 2 * 4 * 2},     // y 48..216: chunks 1..6, of which 1..4 mirrored
    };
    for (const Case& c : cases) {
        game::mirror::ClientWorld snap;
        // A chunk far outside the box shows that the snapshot is replaced, not added to.
        snap.insert_chunk({100, 100, 100}, std::make_shared<const voxel_core::Chunk>());  // what was there goes
        snapshot_site_chunks(snap, f.world, c.eye, c.site);
        EXPECT_EQ(snap.chunks.size(), c.chunks) << c.eye.x << " " << c.site.x << " " << c.site.y;
        EXPECT_FALSE(snap.chunks.contains({100, 100, 100}));
        for (const auto& [pos, chunk] : snap.chunks) EXPECT_EQ(chunk.get(), f.world.chunks.at(pos).get()) << "shared, not copied";
    }
}

TEST(LightwatchSnapshot, FarTilesAreCopiedOnlyWhenChanged) {
    game::mirror::LodStore source;
    // Fills the planes with one value and gives a water layer on request. The layer's mere
    // presence is what the sync has to notice, so its content stays zero.
    const auto tile = [](std::uint8_t h, bool water) {
        game::mirror::StoredTile t;
        t.tile.planes.fill(h);
        if (water) t.tile.water = std::make_unique<std::array<std::uint8_t, voxel_core::lod::LOD_LAYER_BYTES>>();
        return t;
    };
    source.tiles.emplace(game::mirror::TileKey{1, 0, 0}, tile(70, false));
    source.tiles.emplace(game::mirror::TileKey{1, 1, 0}, tile(80, true));
    game::mirror::LodStore copy;
    sync_lod_tiles(copy, &source);
    ASSERT_EQ(copy.tiles.size(), 2u);
    // The address of the copied water layer serves as a mark: it stays the same as long as the
    // tile is not copied again.
    const auto* kept_water = copy.tiles.at({1, 1, 0}).tile.water.get();
    ASSERT_NE(kept_water, nullptr);
    EXPECT_NE(kept_water, source.tiles.at({1, 1, 0}).tile.water.get()) << "a copy";
    // The first tile gains a water layer, the second is unchanged, a third tile goes away.
    copy.tiles.emplace(game::mirror::TileKey{2, 5, 5}, tile(1, false));
    // Planes and revision stay as they were and just the water layer is new, so a comparison of
    // the stamps alone would miss this change.
    source.tiles.at({1, 0, 0}) = tile(70, true);
    sync_lod_tiles(copy, &source);
    EXPECT_EQ(copy.tiles.size(), 2u);
    EXPECT_NE(copy.tiles.at({1, 0, 0}).tile.water, nullptr) << "an added layer is a change";
    EXPECT_EQ(copy.tiles.at({1, 1, 0}).tile.water.get(), kept_water) << "unchanged: not copied again";
    // Here the revision alone changes, and that must be enough for a new copy.
    source.tiles.at({1, 1, 0}).revision = 3;
    sync_lod_tiles(copy, &source);
    EXPECT_NE(copy.tiles.at({1, 1, 0}).tile.water.get(), kept_water) << "a new stamp is a change";
    // A source that does not exist empties the copy, so no tiles of an earlier world remain to be
    // measured.
    sync_lod_tiles(copy, nullptr);
    EXPECT_TRUE(copy.tiles.empty());
}

TEST(LightwatchReport, HueAndSaturationOfTheWallColour) {
    // Grey and black have no hue and report 0; black also must not divide by its zero maximum. For
    // (0.8, 0.4, 0.2) the hue is 60 * (0.4 - 0.2) / 0.6 = 20 and the saturation 0.6 / 0.8 = 0.75.
    // Red with half blue comes out at -30 and wraps to 330.
    struct Case {
        std::array<double, 3> rgb;
        double hue, sat;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, 0.0, 0.0}, {{0.0, 0.0, 0.0}, 0.0, 0.0}, {{1.0, 0.0, 0.0}, 0.0, 1.0},
        {{0.0, 1.0, 0.0}, 120.0, 1.0}, {{0.0, 0.0, 1.0}, 240.0, 1.0}, {{1.0, 0.0, 0.5}, 330.0, 1.0},
        {{0.8, 0.4, 0.2}, 20.0, 0.75}, {{std::nan(""), 0.5, 0.25}, std::nan(""), 0.5},
    };
    for (const Case& c : cases) {
        const auto [h, s] = hue_and_saturation(c.rgb[0], c.rgb[1], c.rgb[2]);
        // NaN is not near anything, itself included, so it needs a check of its own.
        if (std::isnan(c.hue)) EXPECT_TRUE(std::isnan(h)) << "reported as null";
        else EXPECT_NEAR(h, c.hue, 1e-9) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
        // In the NaN row the saturation comes from the two channels that are left: (0.5 - 0.25) /
        // 0.5 = 0.5.
        EXPECT_NEAR(s, c.sat, 1e-9) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
    }
}

TEST(LightwatchReport, TheFirstFrameNotesWhatItCouldNotMeasure) {
    // Three different counts, each under its minimum, so a note that quotes the wrong one shows up
    // in the text.
    TorchSample empty;
    empty.ground_samples = 17;
    empty.near_wall_pixels = 5;
    empty.wall_pixels = 12;
    TimePin pin;
    pin.clock_fraction = 0.25f;
    // The clock is a pair of paused flag and day fraction. Night passes with 0.2505 against the
    // pinned 0.25, so a small drift is allowed. Noon fails because the clock runs, and the sun row
    // because there is no clock. Without a pin the clock is not judged.
    struct Case {
        std::int32_t mode;
        const TimePin* pin;
        std::optional<std::pair<bool, float>> clock;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {MODE_NIGHT, &pin, std::pair{true, 0.2505f}, {"reach_m: under 200 ground samples 13-15 m from the torch (17 in all)",
                                                       "ring_kink_max: no 4 neighbouring 0.25-m rings in 1-10 m with 200 ground samples",
                                                       "wall_hue_deg, wall_sat: 5 wall pixels within 2.5 m < 1000"}},
        {MODE_NOON, &pin, std::pair{false, 0.25f},
         {"at noon: the server clock (paused, day fraction) is Some((false, 0.25)), not 0.2500",
          "stone_hf: 12 wall pixels (< 1000, or no interior one)", "stone_glint: 12 wall pixels < 1000"}},
        {MODE_NONE, nullptr, std::nullopt, {"stone_hf: 12 wall pixels (< 1000, or no interior one)", "stone_glint: 12 wall pixels < 1000"}},
        {MODE_SUN, &pin, std::nullopt,
         {"at sun:30: the server clock (paused, day fraction) is None, not 0.2500",
          "stone_hf: 12 wall pixels (< 1000, or no interior one)", "stone_glint: 12 wall pixels < 1000"}},
    };
    for (const Case& k : cases) {
        Counters c;
        c.kind = static_cast<std::uint8_t>(autopilot::ScriptKind::Torchlight);
        c.mode = k.mode;
        c.degrees = 30.0f;
        fold_light_sample(c, TorchResult{empty, {}}, k.pin, k.clock);
        EXPECT_EQ(c.failed, k.notes) << k.mode;
        fold_light_sample(c, TorchResult{empty, {}}, k.pin, k.clock);
        EXPECT_EQ(c.failed, k.notes) << "only the first frame is judged";
        // The later frame adds no notes but still counts as a sample.
        EXPECT_EQ(c.samples, 2u);
    }
    Counters o;
    o.kind = static_cast<std::uint8_t>(autopilot::ScriptKind::Overlook);
    // Unlike the torch notes, the tile count is checked frame by frame: 260 passes and 199 is
    // noted, though it is the second frame.
    fold_light_sample(o, ReliefResult{{0.1, 260}, {}}, nullptr, std::nullopt);
    fold_light_sample(o, ReliefResult{{0.3, 199}, {}}, nullptr, std::nullopt);
    EXPECT_EQ(o.failed, std::vector<std::string>{"relief_contrast: 199 terrain tiles past 256 m < 200"}) << "every such frame";
    // The tile count is not summed over the frames: 199 is reported, not 459.
    EXPECT_EQ(o.relief_tiles, 199u);
    EXPECT_EQ(o.relief_n, 2u);
}

TEST(LightwatchReport, KeysNullsAndNotesByScriptAndMode) {
    const auto torch = static_cast<std::uint8_t>(autopilot::ScriptKind::Torchlight);
    const auto overlook = static_cast<std::uint8_t>(autopilot::ScriptKind::Overlook);
    // fill sets just the counters that a row is about. The expected text is complete, so it also
    // fixes which keys are left out for a script and time of day, as opposed to those present as
    // null.
    struct Case {
        std::string_view name;
        std::uint8_t kind;
        std::int32_t mode;
        std::function<void(Counters&)> fill;
        std::string expected;
    };
    const Case cases[] = {
        {"good night", torch, MODE_NIGHT,
         [](Counters& c) {
             // Means are sums over counts: the reach is 9.0 / 2 = 4.5 and the kink 0.02 / 2 =
             // 0.01.
             c.samples = 2, c.reach_sum = 9.0, c.reach_n = 2, c.kink_sum = 0.02, c.kink_n = 2;
             // The mean colour is (1, 0.5, 0), which has hue 30 and saturation 1. The sums are
             // averaged first and the hue is taken from the result.
             c.wall_rgb_sum = {2.0, 1.0, 0.0}, c.wall_n = 2, c.pointlights_active = 3;
             c.site = BlockPos{2, 64, -7};
         },
         R"j({"at":"night","failed":[],"pointlights_active":3,"preset":"high","reach_m":4.5,"ring_kink_max":0.01,"samples":2,)j"
         R"j("script":"torchlight","site":{"x":2,"y":64,"z":-7},"wall_hue_deg":30,"wall_sat":1})j"},
        {"no reach", torch, MODE_NIGHT, [](Counters& c) { c.samples = 3, c.kink_sum = 0.0, c.kink_n = 3; },
         R"j({"at":"night","failed":["reach_m: no sample read it (3 samples)","wall_hue_deg: no sample read it (3 samples)",)j"
         R"j("wall_sat: no sample read it (3 samples)"],"preset":"high","ring_kink_max":0,"samples":3,"script":"torchlight","site":null})j"},
        {"day stone, a NaN mean", torch, MODE_NOON,
         [](Counters& c) { c.samples = 1, c.stone_hf_sum = std::nan(""), c.stone_hf_n = 1, c.stone_glint_sum = 0.5, c.stone_glint_n = 1; },
         R"j({"at":"noon","failed":[],"preset":"high","samples":1,"script":"torchlight","site":null,"stone_glint":0.5,"stone_hf":null})j"},
        {"overlook without relief", overlook, MODE_NONE, [](Counters&) {},
         R"j({"at":null,"failed":["relief_contrast: no sample read it (0 samples)"],"preset":"high","samples":0,"script":"overlook","site":null})j"},
        {"overlook", overlook, MODE_SUN, [](Counters& c) { c.samples = 2, c.relief_sum = 0.5, c.relief_n = 2, c.relief_tiles = 240; },
         R"j({"at":"sun:30","failed":[],"preset":"high","relief_contrast":0.25,"relief_tiles":240,"samples":2,"script":"overlook","site":null})j"},
        {"site none", torch, MODE_NIGHT, [](Counters& c) { c.failed = {"site: none"}; },
         R"j({"at":"night","failed":["site: none"],"preset":"high","samples":0,"script":"torchlight","site":null})j"},
        {"never ran", KIND_UNSET, MODE_NIGHT, [](Counters&) {},
         R"j({"at":"night","failed":[],"preset":"high","samples":0,"script":null,"site":null})j"},
    };
    for (const Case& k : cases) {
        Counters c;
        c.kind = k.kind;
        c.mode = k.mode;
        c.degrees = 30.0f;
        c.preset = "high";
        // Runs after the common settings, so a row can set or replace whatever it needs, such as
        // the failed list.
        k.fill(c);
        // A measure that no sample read gets a note. One that was read but has a NaN mean prints
        // as null without a note, and a run that already failed for want of a site gets no further
        // ones.
        EXPECT_EQ(text_of(lightwatch_report(c)), k.expected) << k.name;
    }
}

// The parser expects the program's name first, as in argv, so it is put in front. The words are
// plain pointers; the caller's strings must outlive the call.
game::cli::ParsedArgs client_args(std::vector<const char*> words) {
    words.insert(words.begin(), "client");
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(words.size()), words.data());
}

// Gives an empty text when the file cannot be opened, so a missing report then fails at the parse.
std::string file_text(const std::filesystem::path& p) {
    std::stringstream text;
    text << std::ifstream(p).rdbuf();
    return text.str();
}

TEST(LightwatchPlugin, TheClockIsPinnedThroughTheAdminSessionOrTheRunEnds) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "lightwatch-pin");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Kept as a named string because the argument list takes its c_str() on each round of the
    // loop.
    const std::string out = (dir / "l.json").string();
    struct Case {
        bool admin;
        bool started;
        std::size_t commands;
        bool noted;
    };
    // With an admin session the clock is set. Without one the pin waits while the watch has not
    // begun, as the session may still come. Once the watch has begun it is too late, and the run
    // ends with a note.
    for (const Case& k : {Case{true, false, 2, false}, Case{false, false, 0, false}, Case{false, true, 0, true}}) {
        engine::log::Capture log;
        engine::App a;
        // The exit message is registered by hand, because this bare app has no other plugin and
        // the report system sends it.
        a.add_message<engine::AppExit>();
        add_watch_plugins(a, client_args({"--autopilot", "torchlight", "--lightwatch-at", "night", "--lightwatch-out", out.c_str()}));
        ASSERT_TRUE(a.world().has_resource<TimePin>());
        ASSERT_TRUE(a.world().has_resource<Counters>());
        a.insert_resource(game::mirror::AdminSession{k.admin});
        // The clock runs at 0.6, so neither the wanted time nor the pause is in place beforehand.
        a.insert_resource(game::mirror::DayClock{0, 0, 0.6f, 1440.0f, false});
        autopilot::ScriptState s;
        s.kind = autopilot::ScriptKind::Torchlight;
        s.watch_started = k.started;
        a.insert_resource(std::move(s));
        // The systems are called directly, in the order pin and then report, so the report sees
        // the note that the pin left.
        pin_watch_time(a.world());
        const auto sent = a.world().read<game::protocol::AdminCmd>();
        ASSERT_EQ(sent.size(), k.commands);
        if (k.commands) {
            // Midnight is set first and the clock stopped second.
            EXPECT_EQ(sent[0], (game::protocol::AdminCmd{game::protocol::admin::SetTime{0.0f}}));
            EXPECT_EQ(sent[1], (game::protocol::AdminCmd{game::protocol::admin::SetPaused{true}}));
        }
        // The pin is settled once the commands are sent or the attempt is given up; while waiting
        // it stays open for the next call.
        EXPECT_EQ(a.world().resource<TimePin>().done, k.admin || k.started);
        lightwatch_report_system(a.world());
        const auto exits = a.world().read<engine::AppExit>();
        // Just the noted run ends here. The other two have nothing to report yet, so no exit is
        // sent.
        EXPECT_EQ(exits.size(), k.noted ? 1u : 0u);
        if (k.noted) {
            EXPECT_EQ(exits[0].code, 1);
            const auto report = base::json::parse(file_text(out));
            ASSERT_TRUE(report);
            EXPECT_EQ(text_of(*report->find("failed")), R"j(["at night: not set, no admin session"])j");
            bool wrote = false, failed = false;
            for (const std::string& t : log.texts()) {
                wrote |= t.starts_with("client::watch: lightwatch: wrote " + out + ": {");
                failed |= t == "client::watch: lightwatch: failed: at night: not set, no admin session";
            }
            EXPECT_TRUE(wrote && failed);
            std::filesystem::remove(out);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(LightwatchPlugin, ARunWithoutSiteEndsWithItsNoteAndAnUnwritableReportExitsOne) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "lightwatch-site");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A plain file in the place of a folder: a path that leads through it cannot be created.
    std::ofstream(dir / "plain") << "x";
    for (const auto& [out, written] : {std::pair{dir / "l.json", true}, {dir / "plain" / "l.json", false}}) {
        engine::log::Capture log;
        engine::App a;
        a.add_message<engine::AppExit>();
        const std::string path = out.string();
        add_watch_plugins(a, client_args({"--autopilot", "torchlight", "--lightwatch-out", path.c_str()}));
        // The time is pinned on request. Without --lightwatch-at there is no TimePin, and the
        // report's "at" is null.
        EXPECT_FALSE(a.world().has_resource<TimePin>());
        autopilot::ScriptState s;
        s.kind = autopilot::ScriptKind::Torchlight;
        // The script found no place for its torch. The sampler turns this into the note "site:
        // none", and the note is what makes the report system end the run.
        s.no_site = true;
        a.insert_resource(std::move(s));
        sample_light_frames(a.world());
        lightwatch_report_system(a.world());
        lightwatch_report_system(a.world());  // once
        const auto exits = a.world().read<engine::AppExit>();
        // The second call of the report system sends nothing, whether or not the first one could
        // write the file.
        ASSERT_EQ(exits.size(), 1u);
        // Both rounds end with status 1: the note about the site is enough for it, even when the
        // report was written.
        EXPECT_EQ(exits[0].code, 1);
        EXPECT_EQ(std::filesystem::exists(out), written);
        if (written) {
            const std::string text = file_text(out);
            EXPECT_NE(text.find("{\n  \"at\": null,\n  \"failed\": [\n    \"site: none\"\n  ],\n  \"preset\""), std::string::npos) << text;
            // A run that ends this way has measured no frame, yet its report is complete.
            EXPECT_NE(text.find("\"samples\": 0"), std::string::npos);
            EXPECT_NE(text.find("\"site\": null"), std::string::npos);
        } else {
            bool cannot = false;
            // The log names the path that was refused, which is the only trace of the report when
            // the file could not be written.
            for (const std::string& t : log.texts()) cannot |= t.starts_with("client::watch: lightwatch: cannot write " + path + ": ");
            EXPECT_TRUE(cannot);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client::watch::lightwatch::watch_lightwatch_test
