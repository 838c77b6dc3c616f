/*
 * Checks how distant terrain in a captured picture is measured and how the measures become a pass
 * or a failure. Most inputs are synthetic: flat far tiles, cameras looking level or straight down,
 * and pictures of known greys, so the expected numbers follow from plain geometry. The tests climb
 * in layers, from one pixel's ray depth, through 40-pixel tiles and the seam at 256 blocks, to the
 * verdict text. The last two follow the probe over time, which keeps a first view and judges a
 * second, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/lod/relief_render.hpp"
#include "client/scene_harness/relief_checks.hpp"
#include "client/scene_harness/relief_probe.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_relief_test {
namespace {

using client_test::filled;
using client_test::set_pixel;

// Far tiles (512 blocks each) over x -1536..1536 and z -2048..1024, every column's top at `top`.
game::mirror::LodStore far_plane(int top) {
    game::mirror::LodStore store;
    for (std::int32_t tz = -4; tz <= 1; ++tz) {
        for (std::int32_t tx = -3; tx <= 2; ++tx) {
            game::mirror::StoredTile t;
            for (std::size_t i = 0; i < voxel_core::lod::LOD_LAYER_BYTES; ++i) {
                // The height byte holds the top plus 63, so a top of 100 is stored as 163 and one
                // of 63 as 126. The cast to a byte limits `top` to -63..192.
                t.tile.planes[i] = static_cast<std::uint8_t>(top + 63);
                t.tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] = 1;
            }
            // Keys count tiles, not blocks: tx -3 begins at block -1536 and tx 2 ends at 1536. The
            // 6 x 6 tiles reach further towards -z because the level cameras look that way.
            store.tiles.emplace(game::mirror::TileKey{4, tx, tz}, std::move(t));
        }
    }
    return store;
}

const glm::quat LEVEL{1.0f, 0.0f, 0.0f, 0.0f};
// A quarter turn back about the x axis takes the camera's forward axis from -z to -y, which is
// straight down.
const glm::quat DOWN = glm::angleAxis(-std::numbers::pi_v<float> / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));

// A chunk of one block, its cells all holding water of `level`.
void put_chunk(game::mirror::ClientWorld& world, voxel_core::ChunkPos at, voxel_core::BlockId block, std::uint8_t level) {
    world.insert_chunk(at, std::make_shared<const voxel_core::Chunk>(block));
    // Water is carried by the level array, not by the block: the water case passes AIR with level
    // 15 and the stone case STONE with level 0. Chunk and levels must go in at the same position
    // to describe the same cells.
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(level);
    world.levels[at] = std::move(levels);
}

TEST(TerrainRayDepth, StopsAtLandOnlyAndMarchesTheFarTilesBelowTheCeiling) {
    // A plane with its top at 100 counts as land. One at 63 must give no hit, although the same
    // ray crosses it.
    const game::mirror::LodStore hills = far_plane(100), sea = far_plane(63);
    game::mirror::ClientWorld water, stone;
    // This chunk spans y 32..63 and z -32..-1. An eye at y 40.5 and z 0.5 looking along -z
    // therefore enters its near face after 0.5 blocks, well before any far tile matters.
    put_chunk(water, {0, 1, -1}, voxel_core::blocks::AIR, 15);
    put_chunk(stone, {0, 1, -1}, voxel_core::blocks::STONE, 0);
    const struct {
        const char* name;
        TerrainRayWorld world;
        float eye_y;
        std::uint32_t x, y;
        bool hit;
        float depth;
    } cases[] = {
        // 60 blocks above the ground, the row 0.4555 below the axis meets it 131.7 blocks ahead.
        {"far ground", {nullptr, &hills}, 160.0f, 80, 80, true, 131.7f},
        {"sea columns", {nullptr, &sea}, 160.0f, 80, 80, false, 0.0f},
        {"looking up past 192", {nullptr, &hills}, 160.0f, 80, 5, false, 0.0f},
        {"no far tiles", {nullptr, nullptr}, 160.0f, 80, 80, false, 0.0f},
        // The far ground stands above the eye: only the chunk's cells come between.
        {"water before land", {&water, &hills}, 40.5f, 80, 45, false, 0.0f},
        {"stone before land", {&stone, &hills}, 40.5f, 80, 45, true, 0.5f},
    };
    // Row 5 rises about 0.507 blocks for each block of depth, so its ray climbs the 32 blocks from
    // y 160 to 192 after about 63 and meets no land on the way.
    for (const auto& c : cases) {
        const CaptureCamera camera{LEVEL, {0.5f, c.eye_y, 0.5f}};
        const TerrainHit hit = terrain_ray_depth(camera, 160, 90, c.x, c.y, c.world);
        EXPECT_EQ(hit.hit, c.hit) << c.name;
        if (c.hit) {
            // Depth runs along the view axis, not along the ray: 60 / 0.4555 gives 131.7, while
            // the slanted ray is about 144.7 long. The tolerance of 4 allows for the march but
            // still tells the two apart.
            EXPECT_NEAR(hit.depth, c.depth, 4.0f) << c.name;
        }
    }
}

TEST(FarTerrainTiles, WholeTilesOnlyRowByRow) {
    const game::mirror::LodStore hills = far_plane(100);
    const CaptureCamera camera{DOWN, {0.5f, 500.0f, 0.5f}};  // the ground 400 blocks below
    const struct {
        std::uint32_t w, h;
        std::vector<FarTile> want;
    } cases[] = {
        {80, 79, {{0, 0, 40, 40}, {40, 0, 80, 40}}},
        {80, 80, {{0, 0, 40, 40}, {40, 0, 80, 40}, {0, 40, 40, 80}, {40, 40, 80, 80}}},
        {39, 80, {}},
    };
    for (const auto& c : cases) {
        // Partial tiles are dropped. A height of 79 leaves 39 rows under the first tile row, so
        // two tiles remain of four, and a width of 39 fits none. Comparing whole vectors also
        // fixes the order: left to right, then down.
        const std::vector<FarTile> got = far_terrain_tiles(c.w, c.h, camera, {nullptr, &hills});
        EXPECT_EQ(got, c.want) << c.w << " x " << c.h;
        const auto image = filled(c.w, c.h, 90, 90, 90);
        // A uniform picture has a contrast of 0, which is still a value. An empty tile list gives
        // nullopt instead, so callers must tell "no contrast" from "nothing to measure".
        EXPECT_EQ(median_tile_contrast(image, c.w, c.h, got).has_value(), !c.want.empty());
    }
    // Without the far tiles nothing past 640 blocks is terrain.
    EXPECT_TRUE(far_terrain_tiles(80, 80, camera, {}).empty());
}

TEST(MedianTileContrast, MedianOfTheTilesStandardDeviations) {
    // Three tiles in a row, each a checkerboard of two greys: a step of d levels has a deviation of d / 2.
    const std::uint8_t steps[] = {2, 10, 4};
    auto image = filled(120, 40, 0, 0, 0);
    for (std::uint32_t t = 0; t < 3; ++t)
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                // Half of a tile's pixels hold 100 and half 100 + d, so each lies d / 2 from the
                // mean: steps of 2, 10 and 4 give deviations of 1, 5 and 2.
                const auto v = static_cast<std::uint8_t>(100 + ((x + y) % 2) * steps[t]);
                set_pixel(image, 120, 40 * t + x, y, v, v, v);
            }
    const FarTile a{0, 0, 40, 40}, b{40, 0, 80, 40}, c{80, 0, 120, 40};
    const struct {
        std::vector<FarTile> tiles;
        double want;  // levels
    } cases[] = {{{a, c}, 1.5}, {{a, b, c}, 2.0}, {{b}, 5.0}};
    // In list order {a, b, c} has deviations 1, 5, 2, so the answer 2 needs sorting; the middle
    // entry as listed would be 5. With two tiles the median is the mean of both: (1 + 2) / 2 =
    // 1.5.
    for (const auto& k : cases) {
        const auto got = median_tile_contrast(image, 120, 40, k.tiles);
        ASSERT_TRUE(got.has_value());
        // Contrast is returned on a 0..1 scale, hence the factor of 255 to get back to grey
        // levels.
        EXPECT_NEAR(*got * 255.0, k.want, 1e-5) << k.tiles.size();
    }
    EXPECT_FALSE(median_tile_contrast(image, 120, 40, {}).has_value());
}

// A level camera 60 blocks over flat far ground: the 256-block depth crosses the columns near
// row 506 of 720. Each pixel is shaded from its own ray's depth: one grey level a row, and the
// rows at or beyond 256 blocks moved by `far_shift` levels.
std::vector<std::uint8_t> seam_picture(const CaptureCamera& camera, const TerrainRayWorld& world, int far_shift) {
    auto image = filled(64, 720, 0, 0, 0);
    for (std::uint32_t y = 0; y < 720; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const TerrainHit hit = terrain_ray_depth(camera, 64, 720, x, y, world);
            // The cap of 252 leaves room for a shift of +3 without passing 255. Row 506 gets grey
            // 206, far from both ends, so the gradient is unclipped around the crossing.
            int v = std::clamp(static_cast<int>(y) - 300, 0, 255 - 3);
            // Depth grows towards the top of the picture: row 505 lies at about 257.1 blocks and
            // row 506 at about 255.4, so the shift starts at 505 and goes up. Sky rows have no hit
            // and keep their grey.
            if (hit.hit && hit.depth >= RELIEF_FAR_DEPTH) v += far_shift;
            // A negative shift on the rows clamped to 0 would wrap round in the cast to a byte, so
            // it is cut off here.
            const auto b = static_cast<std::uint8_t>(std::max(v, 0));
            set_pixel(image, 64, x, y, b, b, b);
        }
    return image;
}

TEST(CascadeEndSeam, FarRowsOffTheNearGradientGiveTheStep) {
    const game::mirror::LodStore hills = far_plane(100);
    const TerrainRayWorld world{nullptr, &hills};
    const CaptureCamera camera{LEVEL, {0.5f, 160.0f, 0.5f}};
    const struct {
        int shift;
        double step;
        const char* line;
    } cases[] = {
        {-3, 3.0, "cascade-end seam 3.00/255 over 4 columns (max \u00b13.00/255)"},
        {3, -3.0, "cascade-end seam -3.00/255 over 4 columns (max \u00b13.00/255)"},
        {0, 0.0, nullptr},  // a step within rounding of 0 may print as -0.00
    };
    for (const auto& c : cases) {
        // The step is the near gradient carried on into the far rows, minus what those rows hold.
        // Far rows darker by 3 thus give +3, and brighter ones -3.
        const SeamMeasure seam = cascade_end_seam(seam_picture(camera, world, c.shift), 64, 720, camera, world);
        ASSERT_TRUE(seam.found) << c.shift;
        EXPECT_EQ(seam.columns, 4u);
        EXPECT_NEAR(seam.step * 255.0, c.step, 1e-4) << c.shift;
        if (c.line) {
            EXPECT_EQ(cascade_seam_line(seam), c.line);
        }
    }
    // Looking down from high up, every bottom row is already past 256 blocks: no column is usable.
    const CaptureCamera high{DOWN, {0.5f, 500.0f, 0.5f}};
    const SeamMeasure none = cascade_end_seam(filled(64, 720, 90, 90, 90), 64, 720, high, world);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(cascade_seam_line(none), "cascade-end seam n/a over 0 columns (max \u00b13.00/255)");
}

TEST(ReliefShot, OnlyTheOverlookScenesAndTheirMinimaFail) {
    const game::mirror::LodStore hills = far_plane(100);
    const CaptureCamera camera{DOWN, {0.5f, 500.0f, 0.5f}};
    const auto image = filled(80, 80, 90, 90, 90);
    // A scene that takes no relief shot gives nullopt, which differs from a step that ran and has
    // no failure.
    EXPECT_FALSE(relief_shot_step("coast", image, 80, 80, camera, {nullptr, &hills}).has_value());
    const auto shot = relief_shot_step("overlook", image, 80, 80, camera, {nullptr, &hills});
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->line,
              "scene overlook: E242 shot relief_contrast 0.00/255 over 4 tiles (min 200); cascade-end seam n/a over 0 columns "
              "(max \u00b13.00/255)");
    // An 80 x 80 picture holds 2 x 2 tiles, while 200 tiles need at least 320000 pixels. The
    // failure names the two missed minima but not the contrast of 0, which the shot alone does not
    // judge.
    EXPECT_EQ(shot->failure, "E242 overlook: 4 terrain tiles past 256 m (min 200), 0 seam columns (min 16)");
}

// Builds measures whose tiles, seam and parity are all within bounds, so a case that changes one
// of them, or the two contrasts, fails for that reason alone.
ReliefMeasures passing(double off, double on) {
    ReliefMeasures m;
    m.tiles = 250;
    m.off = off;
    m.on = on;
    m.seam = {true, 1.0 / 255.0, 40};
    m.parity = {ParityState::Measured, 1, 30};
    return m;
}

TEST(ReliefVerdict, BoundsByScene) {
    // The measures are taken by value, so a change made for one case cannot leak into another.
    const auto with = [](ReliefMeasures m, auto&& change) {
        change(m);
        return m;
    };
    const struct {
        const char* name;
        const char* scene;
        ReliefMeasures m;
        const char* failures;  // nullptr: passes
    } cases[] = {
        {"flat at 1.05", "overlook-flat", passing(0.25, 0.2625), nullptr},
        {"flat past 1.05", "overlook-flat", passing(0.25, 0.26275), "ratio 1.051 > 1.05"},
        {"relief at 1.3", "overlook", passing(0.0625, 0.08125), nullptr},
        {"relief under 1.3", "overlook", passing(0.0625, 0.0811875), "ratio 1.299 (min 1.3), gain 4.77/255 (min 2.00/255)"},
        {"relief gain short", "overlook", passing(1.9 / 255.0, 3.8 / 255.0), "ratio 2.000 (min 1.3), gain 1.90/255 (min 2.00/255)"},
        {"no relief-off contrast", "overlook", passing(0.0, 0.05), nullptr},
        {"no tiles", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.on.reset(), m.off.reset(), m.tiles = 0; }),
         "no terrain tiles past 256 m; 0 tiles < 200"},
        {"199 tiles", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.tiles = 199; }), "199 tiles < 200"},
        {"seam over 15 columns", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.seam.columns = 15; }),
         "cascade-end seam over its bound or too few columns"},
        {"seam at its bound", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.seam = {true, 3.0 / 255.0, 16}; }),
         nullptr},
        {"seam past its bound", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.seam.step = -3.1 / 255.0; }),
         "cascade-end seam over its bound or too few columns"},
        {"no readback", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.parity = {ParityState::NoReadback, 0, 0}; }),
         "no parity readback"},
        {"parity at 2", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.parity.largest = 2; }), nullptr},
        {"parity at 3", "overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.parity.largest = 3; }),
         "parity 3 levels > 2"},
    };
    // The cases sit on and just past each bound. Dividing by 0.25 or 0.0625, both powers of two,
    // adds no rounding, so 0.2625 / 0.25 equals 1.05 and 0.08125 / 0.0625 equals 1.3 and both
    // pass. With a relief-off contrast of 0 no ratio can be formed, and the gain of 12.75 levels
    // is enough.
    for (const auto& c : cases) {
        const ReliefVerdict v = relief_verdict(c.scene, c.m);
        EXPECT_EQ(v.failed, c.failures != nullptr) << c.name << ": " << v.line;
        EXPECT_EQ(v.error, c.failures != nullptr) << c.name;
        if (c.failures) {
            // The leading ": " makes the check cover the whole failure list: an extra reason
            // placed before the expected ones would break the match.
            const std::string tail = std::string(": ") + c.failures;
            EXPECT_TRUE(v.line.ends_with(tail)) << c.name << ": " << v.line;
        }
    }
    EXPECT_EQ(relief_verdict("overlook", passing(0.1, 0.2)).line,
              "scene overlook: E242 relief_contrast 51.00/255 vs relief off 25.50/255 over 250 tiles: ratio 2.000, gain 25.50/255; "
              "cascade-end seam 1.00/255 over 40 columns (max \u00b13.00/255); parity 1 levels max over 64 texels (30 shaded; max 2)");
    EXPECT_EQ(relief_verdict("overlook", with(passing(0.1, 0.2), [](ReliefMeasures& m) { m.parity = {ParityState::NoReadback, 0, 0}; })).line,
              "scene overlook: E242 failed: relief_contrast 51.00/255 vs relief off 25.50/255 over 250 tiles: ratio 2.000, gain "
              "25.50/255; cascade-end seam 1.00/255 over 40 columns (max \u00b13.00/255); parity: no readback of the relief map: "
              "no parity readback");
    // With the relief map off nothing is judged, however the measures read.
    ReliefMeasures off = with(passing(0.1, 0.1), [](ReliefMeasures& m) { m.tiles = 3, m.seam = {}, m.parity = {}; });
    const ReliefVerdict v = relief_verdict("overlook", off);
    EXPECT_FALSE(v.failed);
    EXPECT_TRUE(v.line.ends_with("cascade-end seam n/a over 0 columns (max \u00b13.00/255); parity n/a (relief map off: not judged)"))
        << v.line;
}

TEST(ReliefParity, SamplesSixtyFourTexelsOnEightRings) {
    constexpr std::int32_t S = 256;
    const lod::ReliefWindow window{-128, -128, S};
    const std::vector<std::uint16_t> heights(std::size_t{S} * S, 100);  // flat: fully lit and open
    std::vector<std::uint8_t> relief(std::size_t{2} * S * S, 255);
    const glm::vec3 camera(2.0f, 120.0f, 2.0f);  // texel (0, 0)
    // Texels wrap round the map, two bytes apiece. The second modulo brings negative coordinates
    // back into range: x = -1 gives column 255.
    const auto at = [&](std::int32_t x, std::int32_t z) {
        return 2 * (static_cast<std::size_t>((x % S + S) % S) + S * static_cast<std::size_t>((z % S + S) % S));
    };
    const auto parity = [&] { return relief_parity(window, heights, relief, camera, 150.0f, 30.0f); };
    ReliefParity p = parity();
    EXPECT_EQ(p.state, ParityState::Measured);
    EXPECT_EQ(p.largest, 0);
    EXPECT_EQ(p.shaded, 0u);
    relief[at(1, 0)] = 0;  // between the rings: not sampled
    p = parity();
    EXPECT_EQ(p.largest, 0);
    relief[at(32, 0)] = 250;  // ring 2, direction 0
    // Ring 1 has a radius of 16, and 16 * cos 22.5 = 14.8 and 16 * sin 22.5 = 6.1 round to (15,
    // 6). The + 1 picks the texel's second byte, so both bytes are shown to be compared.
    relief[at(15, 6) + 1] = 240;  // ring 1, turned by half a step: direction 0 lies at 22.5 degrees
    p = parity();
    // Flat ground expects 255 in both bytes, so the differences are 5 and 15. The largest is
    // reported, and both texels count as shaded.
    EXPECT_EQ(p.largest, 15);
    EXPECT_EQ(p.shaded, 2u);
    // A window of size 0 means the relief map is off, even with readback bytes at hand. A missing
    // or wrongly sized readback is a different state, and one that fails the verdict.
    EXPECT_EQ(relief_parity({0, 0, 0}, heights, relief, camera, 150.0f, 30.0f).state, ParityState::Off);
    relief.pop_back();
    EXPECT_EQ(parity().state, ParityState::NoReadback);
    EXPECT_EQ(relief_parity(window, heights, std::nullopt, camera, 150.0f, 30.0f).state, ParityState::NoReadback);
    // A sun below the horizon lights from the opposite side of the sky.
    const glm::vec3 below = lod::relief_sun_dir(300.0f, -10.0f), opposite = lod::relief_sun_dir(120.0f, 10.0f);
    EXPECT_NEAR(glm::length(below - opposite), 0.0f, 1e-5f);
}

TEST(ReliefProbeFrame, ReferenceAtRequiredAndReadbacksFourFramesBeforeTheCapture) {
    const struct {
        const char* scene;
        std::uint32_t settled;
        bool pending;
        ReliefProbeFrame want;
    } cases[] = {
        {"overlook", 9, true, {true, false, false}},
        {"overlook", 10, true, {true, true, false}},
        {"overlook", 41, false, {false, false, false}},
        {"overlook", 42, false, {false, false, true}},
        {"overlook", 43, false, {false, false, false}},
        {"overlook-flat", 42, false, {false, false, true}},
        {"hills", 6, false, {false, false, true}},
    };
    // Readbacks come four frames before the capture. With 10 required frames that is 6 for hills;
    // the overlook scenes run 36 frames longer for their second view, so 10 + 36 - 4 = 42. Relief
    // stays off while the reference is pending, and the reference is taken at frame 10.
    for (const auto& c : cases) {
        const ReliefProbeFrame f = relief_probe_frame(c.scene, c.settled, c.pending, 10);
        EXPECT_EQ(f.relief_off, c.want.relief_off) << c.scene << " " << c.settled;
        EXPECT_EQ(f.reference_shot, c.want.reference_shot) << c.scene << " " << c.settled;
        EXPECT_EQ(f.readbacks, c.want.readbacks) << c.scene << " " << c.settled;
    }
}

TEST(ReliefProbeCheck, KeepsTheFirstViewJudgesTheSecondAndRefusesBrokenImages) {
    ReliefProbe probe;
    probe.scene = "overlook";
    renderer::image::Rgba8Image image{80, 80, filled(80, 80, 90, 90, 90)};
    // The window of size 0 marks the relief map as off, so the second call can pass although the
    // empty world has no terrain tiles.
    const ReliefProbeScene scene{{DOWN, {0.5f, 500.0f, 0.5f}}, {}, {0, 0, 0}, 150.0f, 30.0f};
    EXPECT_FALSE(relief_probe_check(probe, image, scene).has_value());
    EXPECT_TRUE(probe.off_shot.has_value());
    const auto judged = relief_probe_check(probe, image, scene);
    ASSERT_TRUE(judged.has_value());
    EXPECT_FALSE(judged->failed);  // the relief map is off
    // Judging uses up the stored first view, so the next picture would begin a new pair.
    EXPECT_FALSE(probe.off_shot.has_value());
    // 80 x 80 RGBA8 pixels need 25600 bytes. The size is checked before the picture could be kept
    // as a first view, so the refusal comes at once.
    renderer::image::Rgba8Image broken{80, 80, std::vector<std::uint8_t>(100, 0)};
    const auto refused = relief_probe_check(probe, broken, scene);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->failed);
    EXPECT_EQ(refused->line, "scene overlook: E242 shot unreadable: 100 bytes for 80 x 80 RGBA8 pixels");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_relief_test
