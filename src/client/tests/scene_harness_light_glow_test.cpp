// The night field's glow checks and the pool probe's checks on made-up samples: the samplers and
// their list rules, each line at its bound, figures that are not numbers failing, and silence on
// the scenes the checks are not for; beside them the step frames of the light scenes' series
// and the blade probe's store.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/light_blades.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_glow.hpp"
#include "client/scene_harness/light_pool.hpp"
#include "client/scene_harness/light_steps.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client_scene_harness_light_glow_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace wg = voxel_core::worldgen;
using namespace client::scene_harness;

// The tests below store at most a few hundred samples at a pixel each, well within these 4096
// pixels, so the running pixel index stays inside the image.
constexpr std::uint32_t W = 64, H = 64;

// Samples on a 64 x 64 capture, one pixel each, given in order; the rest of the image black.
struct Field {
    // Four bytes a pixel, row by row from pixel 0; the samplers' colours go into the first three
    // and the fourth stays as it was.
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(W * H * 4, 0);
    std::vector<CropSample> samples;
    std::vector<LightCrop> crops;
    // The pixel the next added sample takes. It starts at 0, so the first sample sits at bytes 0
    // to 2, which the debris test relies on.
    std::uint64_t next = 0;
    std::string scene;
    std::array<std::uint8_t, 4> bits{};

    // The variant picks the crop list, and a sample counts for a crop by where its cell lies. A
    // cave or debris test must therefore pass its own variant, or its cells are matched against
    // the night field's crops.
    explicit Field(std::string name, std::uint8_t variant = wg::LIGHT_NIGHT) : crops(light_crops(variant)), scene(std::move(name)) {}

    // n samples of one face, the pixel grey (or the colour given).
    void add(std::size_t n, glm::ivec3 cell, glm::ivec3 normal, std::uint16_t block, std::array<std::uint8_t, 3> rgb, CropHit kind = CropHit::Block) {
        // Sample and pixel are written together, so a later fill of the image wipes the colours
        // given here. Tests that want a grey background fill first and add samples after.
        for (std::size_t i = 0; i < n; ++i) {
            CropSample s;
            s.pixel = next++;
            s.cell = cell;
            s.normal = normal;
            s.block = block;
            s.kind = kind;
            samples.push_back(s);
            for (std::size_t c = 0; c < 3; ++c) image[4 * s.pixel + c] = rgb[c];
        }
    }
    void grey(std::size_t n, glm::ivec3 cell, glm::ivec3 normal, std::uint16_t block, std::uint8_t g) {
        add(n, cell, normal, block, {g, g, g});
    }
    // The camera is left at the context's default; the edge distance test, which needs one, builds
    // its context by hand.
    LightCheckContext context(BloomViews views = {}) const {
        LightCheckContext c;
        c.scene = scene;
        c.image = image;
        c.samples = samples;
        c.crops = crops;
        c.width = W;
        c.height = H;
        c.variant_bits = bits;
        c.bloom = std::move(views);
        return c;
    }
};

constexpr glm::ivec3 LANTERN{-4, 66, -3}, CRYSTAL{-8, 65, -3}, MAGMA{2, 64, 4};
constexpr glm::ivec3 UP{0, 1, 0}, SOUTH{0, 0, 1};

// The flag is shared by the whole process and outlives a test, so a test that turns it on sets it
// back to false at its end.
void set_bloom(bool on) {
    BloomFlag& flag = bloom_flag();
    const std::lock_guard hold(flag.lock);
    flag.bloom = on;
}

// No failure at all also gives false, so EXPECT_FALSE(has(...)) holds both when the check passed
// and when it failed on other lines.
bool has(const std::optional<std::string>& text, const std::string& part) { return text && text->find(part) != std::string::npos; }

TEST(GlowSamplers, LumasClippedSharesAndListRules) {
    Field f("light-night");
    f.grey(3, CRYSTAL, SOUTH, blocks::GLOW_CRYSTAL, 255);
    f.add(1, CRYSTAL, UP, blocks::GLOW_CRYSTAL, {255, 0, 0});
    const LightCheckContext ctx = f.context();
    const CropLumas all = crop_lumas(ctx, "glow-crystal-faces");
    ASSERT_EQ(all.lumas.size(), 4u);
    // Red's weight in the luma is 0.2126, and 0.2126 x 255 = 54.213. The red sample was added last
    // but comes first, which shows the sort.
    EXPECT_NEAR(all.lumas.front(), 54.213, 1e-3) << "ascending; a pure red pixel is dim";
    EXPECT_EQ(all.lumas.back(), 255.0);
    EXPECT_EQ(all.clipped, 1.0) << "one channel at 255 clips";
    // Filtering by normal drops the red sample on the top face and leaves the three white ones.
    const CropLumas south = face_crop_lumas(ctx, "glow-crystal-faces", SOUTH);
    EXPECT_EQ(south.lumas, std::vector<double>(3, 255.0));
    // A known crop without samples gives an empty list and a clipped share of 0, not the 0 / 0 a
    // plain division would make.
    EXPECT_EQ(crop_lumas(ctx, "magma-faces").lumas.size(), 0u);
    EXPECT_EQ(crop_lumas(ctx, "magma-faces").clipped, 0.0);

    const std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> four{1, 2, 3, 4};
    // The result is a member of the list: interpolating between neighbours would give 9.1 here.
    EXPECT_EQ(list_p90(ten), 9.0);
    EXPECT_EQ(list_p90(std::vector<double>{7.0}), 7.0);
    EXPECT_EQ(list_p90({}), 0.0);
    EXPECT_EQ(list_mean({}), 0.0);
    EXPECT_EQ(brightest_share(four, 0.23).size(), 0u) << "floor(0.92) is 0";
    // floor(0.23 x 10) = 2 keeps the tail {9, 10}, still ascending, so its front is the smaller of
    // the two.
    EXPECT_EQ(brightest_share(ten, 0.23).size(), 2u);
    EXPECT_EQ(brightest_share(ten, 0.23).front(), 9.0);
    EXPECT_EQ(brightest_share(ten, NAN).size(), 0u);
    // An unknown name ends the process instead of giving an empty list, so a misspelt crop can't
    // pass for one without samples.
    EXPECT_DEATH(crop_lumas(ctx, "no-such-crop"), "a light crop");
}

TEST(GlowSamplers, FaceEdgeDistanceFromThePixelsRay) {
    // A 1 x 1 capture's one ray is the camera's axis: straight down -z onto the +z face of cell 0.
    struct Case {
        glm::vec3 eye;
        glm::ivec3 normal;
        // Distance from the hit point to the nearest of the face's four edges. From eye (0.1, 0.3)
        // the ray meets the face at x = 0.1, y = 0.3; the edges are 0.1, 0.9, 0.3 and 0.7 away, so
        // 0.1 is expected.
        float distance;
    } cases[] = {
        {{0.5f, 0.5f, 5.0f}, SOUTH, 0.5f},
        {{0.1f, 0.3f, 5.0f}, SOUTH, 0.1f},
        {{0.9f, 0.5f, 5.0f}, SOUTH, 0.1f},
        {{0.5f, 0.5f, 5.0f}, {1, 0, 0}, NAN},  // the ray runs along the face's plane
    };
    for (const Case& c : cases) {
        LightCheckContext ctx;
        ctx.width = ctx.height = 1;
        ctx.camera.translation = c.eye;
        CropSample s;
        s.normal = c.normal;
        const float d = face_edge_distance(ctx, s);
        // NaN compares unequal to everything, itself included, so EXPECT_NEAR could not accept the
        // expected value of the parallel ray.
        if (std::isnan(c.distance)) {
            EXPECT_TRUE(std::isnan(d)) << d;
        } else {
            EXPECT_NEAR(d, c.distance, 1e-5f) << c.eye.x << " " << c.eye.y;
        }
    }
}

TEST(GlowChecks, DayRatioAtItsBoundAndTooFewSamples) {
    struct Case {
        const char* what;
        std::size_t faces;
        std::uint8_t face_grey, wall_grey;
        // 150 / 100 = 1.50 passes because the bound is inclusive, and 149 / 100 = 1.49 does not.
        // With 39 face samples the pair is dropped before any ratio is taken, however bright: 255
        // against 1 still reads as no pair.
        std::string expected;  // a part of the glow crystal's failure, or empty when it passes
    } cases[] = {
        {"at the bound", 40, 150, 100, ""},
        {"under it", 40, 149, 100, "E94 day glow-crystal normal [0, 0, 1] 149.0 adjacent 100.0 ratio 1.49 samples 40 40 (>= 1.5)"},
        {"39 face samples: skipped", 39, 255, 1, "E94 day glow-crystal: no face pair"},
    };
    for (const Case& c : cases) {
        Field f("light-day");
        f.grey(c.faces, CRYSTAL, SOUTH, blocks::GLOW_CRYSTAL, c.face_grey);
        // Two cells behind the crystal along z and facing the same way, this wall is what the
        // crystal's south face is compared with.
        f.grey(40, {-8, 65, -5}, SOUTH, blocks::STONE, c.wall_grey);  // glow-crystal-wall
        std::vector<std::string> info;
        const auto failure = glow_checks(f.context(), info);
        ASSERT_TRUE(failure.has_value()) << c.what << ": the lantern and magma have no samples";
        // rfind from position 0 tests for a prefix: the scene name stands once at the front, then
        // the parts follow, joined by semicolons, the lantern's first.
        EXPECT_EQ(failure->rfind("light-day: E94 day lantern: no face pair; ", 0), 0u) << *failure;
        EXPECT_TRUE(has(failure, "E94 day magma: no face pair")) << *failure;
        if (c.expected.empty()) {
            EXPECT_FALSE(has(failure, "glow-crystal")) << c.what << ": " << *failure;
        } else {
            EXPECT_TRUE(has(failure, c.expected)) << c.what << ": " << *failure;
        }
        // The measured pair is logged whether it passes or fails, so the 1.49 case also leaves one
        // line.
        EXPECT_EQ(info.size(), c.faces >= 40 ? 1u : 0u) << c.what << ": a skipped direction is not logged";
    }
}

TEST(GlowChecks, DayMagmaTakesItsBrightestShareAndATieKeepsTheEarlierDirection) {
    Field f("light-day");
    // 174 top faces: the brightest 40 (floor(0.23 * 174)) at 200, the rest dark.
    f.grey(134, MAGMA, UP, blocks::MAGMA, 10);
    // 174 is the smallest count whose share reaches the 40 samples a pair needs: 0.23 x 174 =
    // 40.02, while 0.23 x 173 = 39.79 would floor to 39. A mean over all 174 would be about 53.7
    // and fail against 100, so passing shows that the dark ones are left out.
    f.grey(40, MAGMA, UP, blocks::MAGMA, 200);
    f.grey(40, {3, 63, 4}, UP, blocks::GRASS, 100);  // magma-ring-1m, in front of the top
    std::vector<std::string> info;
    EXPECT_FALSE(has(glow_checks(f.context(), info), "magma")) << "200 / 100 passes";
    EXPECT_EQ(info, std::vector<std::string>{"scene light-day: E94 day magma normal [0, 1, 0] 200.0 adjacent 100.0 ratio 2.00 samples 40 40"});

    // Magma's +x and -x sides alike: the +x pair stays the best, and fails.
    Field g("light-day");
    // Both sides get the same counts and greys, so their ratios are equal and the choice between
    // them rests on order alone.
    for (const int side : {1, -1}) {
        g.grey(134, MAGMA, {side, 0, 0}, blocks::MAGMA, 10);
        g.grey(40, MAGMA, {side, 0, 0}, blocks::MAGMA, 120);
        // For side 1 the magma's face is at x = 3 and this stone's face, turned back towards it,
        // at x = 4.
        g.grey(40, MAGMA + glm::ivec3(2 * side, 0, 0), {-side, 0, 0}, blocks::STONE, 100);  // in front: 1 m off
    }
    // The checks append to the list, so the first field's line has to go before the count below.
    info.clear();
    const auto tie = glow_checks(g.context(), info);
    EXPECT_TRUE(has(tie, "E94 day magma normal [1, 0, 0] 120.0 adjacent 100.0 ratio 1.20 samples 40 40 (>= 1.5)")) << tie.value_or("");
    // Both directions are logged, though the failure names just the one kept as best.
    EXPECT_EQ(info.size(), 2u);
}

TEST(GlowChecks, NightFaceBoundsMasksAndTheRing) {
    struct Case {
        const char* what;
        bool bloom;
        // Goes into bits[1], the second switch of the case names. With bloom on it lowers the p90
        // bound from 220 to 212; the rows sit at or beside these bounds.
        std::uint8_t taa;
        std::uint8_t crystal;
        bool crystal_fails;
    } cases[] = {
        {"no bloom: 200", false, 0, 200, false},
        {"no bloom, under 200", false, 0, 199, true},
        {"bloom: 220", true, 0, 215, true},
        {"bloom and the second switch: 212", true, 1, 212, false},
        {"bloom and the second switch, under 212", true, 1, 211, true},
    };
    for (const Case& c : cases) {
        set_bloom(c.bloom);
        Field f("light-night");
        f.bits[1] = c.taa;
        // Forty equal samples make the p90 the grey itself, and a grey under 255 clips nothing, so
        // the p90 bound alone decides.
        f.grey(40, CRYSTAL, SOUTH, blocks::GLOW_CRYSTAL, c.crystal);
        // Magma: 40 of 174 samples bright, 1.5 times the mean of all of them.
        f.grey(134, MAGMA, UP, blocks::MAGMA, 80);
        // The mean of all 174 is (134 x 80 + 40 x 250) / 174, about 119, and the bright share's is
        // 250, a ratio near 2.1.
        f.grey(40, MAGMA, UP, blocks::MAGMA, 250);
        std::vector<std::string> info;
        const auto failure = glow_checks(f.context(), info);
        // A failure is certain in every row: the lantern has no samples and the context carries no
        // bloom-off view.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(has(failure, "E94 glow-crystal faces p90"), c.crystal_fails) << c.what << ": " << *failure;
        // At night a block without samples fails with zeros, unlike the day's "no face pair". The
        // text stops before the bound because that number changes with the row's switches.
        EXPECT_TRUE(has(failure, "E94 lantern faces p90 0.0 clipped 0.000 samples 0 (p90 >= ")) << *failure;
        EXPECT_TRUE(has(failure, "E94 lantern masked 0.0 unmasked 0.0 ratio 0.00 samples 0 0 (>= 1.5)")) << *failure;
        EXPECT_FALSE(has(failure, "E94 magma masked")) << c.what << ": " << *failure;
        EXPECT_FALSE(has(failure, "glow-crystal masked")) << "the crystal has no mask line";
        EXPECT_TRUE(failure->ends_with("; bloom probe: no bloom-off view")) << "the ring comes last: " << *failure;
    }
    set_bloom(false);
}

TEST(GlowChecks, NightRingAgainstTheBloomOffView) {
    // One glow crystal face sample in the middle of the grid; the capture grey 100, the
    // bloom-off view darker at the ring's pixels only.
    struct Case {
        bool bloom;
        // 80 gives 100 / 80 = 1.25, over both ring bounds; 100 gives 1.0, under both, which counts
        // as a failure only while bloom is on.
        std::uint8_t off_ring;
        bool fails;
    } cases[] = {{true, 80, false}, {true, 100, true}, {false, 100, false}};
    for (const Case& c : cases) {
        set_bloom(c.bloom);
        Field f("light-night");
        std::fill(f.image.begin(), f.image.end(), std::uint8_t{100});
        std::vector<std::uint8_t> off = f.image;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                // The grid takes every second pixel, so cell (16 + dx, 16 + dy) is the pixel at
                // twice those numbers. For dx = 1, dy = 0 that is pixel (34, 32), index 32 x 64 +
                // 34 = 2082, byte 8328.
                const std::size_t at = 4 * (std::size_t(2 * (16 + dy)) * W + std::size_t(2 * (16 + dx)));
                // The centre keeps 100 because it is the crystal's own sample. The square's
                // corners are darkened too but lie outside the ring: (4, 4) gives 64 + 64 = 128,
                // over 64.
                if (dx != 0 || dy != 0) off[at] = off[at + 1] = off[at + 2] = c.off_ring;
            }
        CropSample s;
        // Column 32, row 32, which halves to grid cell (16, 16), the centre of the loops above.
        // The sample is pushed by hand because add() would take pixel 0 and write a colour over
        // the grey.
        s.pixel = 32 * W + 32;
        s.cell = CRYSTAL;
        s.normal = SOUTH;
        s.block = blocks::GLOW_CRYSTAL;
        f.samples.push_back(s);
        BloomViews views;
        views.bloom_off = std::make_shared<const std::vector<std::uint8_t>>(off);
        std::vector<std::string> info;
        const auto failure = glow_checks(f.context(views), info);
        // The ring: the 48 cells with 4 <= (2dx)^2 + (2dy)^2 <= 64 about the sample's cell.
        const std::string line = c.off_ring == 80 ? "ring 100.00 bloom-off 80.00 ratio 1.250 samples 48 best glow-crystal 1.250"
                                                  : "ring 100.00 bloom-off 100.00 ratio 1.000 samples 48 best glow-crystal 1.000";
        const std::string mode = c.bloom ? "required" : "logged: no bloom";
        // The ring's summary is the last line logged, and it ends by saying whether the bounds
        // apply.
        EXPECT_EQ(info.back(), "scene light-night: E94 " + line + " (" + mode + ")");
        // Magma has no samples here and logs a ratio of 0, yet the first row passes: a block
        // without ring samples does not count against the "all" bound.
        EXPECT_NE(std::find(info.begin(), info.end(), "scene light-night: E94 magma ring 0.00 bloom-off 0.00 ratio 0.000 samples 0"),
                  info.end());
        EXPECT_EQ(has(failure, "E94 " + line + " (all >= 1.03, best >= 1.1)"), c.fails) << failure.value_or("");
    }
    set_bloom(false);
}

TEST(GlowChecks, FlickerDeviationsAtTheirBounds) {
    // Two values a frame, alternating: the population deviation is half their gap.
    const auto series = [](double torch_gap, double steady_gap, std::size_t frames) {
        GlowSequenceRecord& r = glow_sequence_record();
        const std::lock_guard hold(r.lock);
        // Every slot is emptied first, so a row with 119 frames leaves the last one unmeasured
        // instead of keeping the previous row's value.
        r.frames.assign(GLOW_FRAMES, std::nullopt);
        for (std::size_t i = 0; i < frames; ++i) {
            // A gap of 16 alternates 42 and 58 about the mean 50, a deviation of 8. The full
            // series has an even number of frames, so the halves cancel and the mean stays at 50.
            const double sign = i % 2 ? 0.5 : -0.5;
            r.frames[i] = std::array<double, 3>{50.0 + sign * torch_gap, 40.0 + sign * steady_gap, 30.0};
        }
    };
    struct Case {
        const char* what;
        double torch_gap, steady_gap;
        std::size_t frames;
        // The second switch lowers the torch's least deviation: 2.9 / 2 = 1.45 fails without it
        // and passes with it.
        std::uint8_t taa;
        std::optional<std::string> failure;
    } cases[] = {
        {"at the bounds", 16.0, 0.6, 120, 0, std::nullopt},
        {"the torch at 1.5", 3.0, 0.0, 120, 0, std::nullopt},
        {"the torch under 1.5", 2.9, 0.0, 120, 0, "light-night-flicker: E95 torch-wall mean 50.00 std 1.450 over 120 frames"},
        {"1.45 with the second switch", 2.9, 0.0, 120, 1, std::nullopt},
        {"the torch over 8", 16.002, 0.0, 120, 0, "light-night-flicker: E95 torch-wall mean 50.00 std 8.001 over 120 frames"},
        {"the crystal over 0.3", 3.0, 0.62, 120, 0, "light-night-flicker: E95 glow-crystal-wall mean 40.00 std 0.310 over 120 frames"},
        {"not a number", NAN, 0.0, 120, 0, "light-night-flicker: E95 torch-wall mean nan std nan over 120 frames"},
        {"a steady wall not a number", 3.0, NAN, 120, 0, "light-night-flicker: E95 glow-crystal-wall mean nan std nan over 120 frames"},
        {"119 frames", 3.0, 0.0, 119, 0, "light-night-flicker: E95: 119 of 120 stepped frames measured"},
    };
    for (const Case& c : cases) {
        series(c.torch_gap, c.steady_gap, c.frames);
        Field f("light-night-flicker");
        f.bits[1] = c.taa;
        std::vector<std::string> info;
        // The whole optional is compared, so a further failure beside the expected one would show
        // as well. The NaN rows matter because NaN is neither under nor over a bound, and a check
        // that merely looked for values outside would let it through.
        EXPECT_EQ(glow_checks(f.context(), info), c.failure) << c.what;
        // An incomplete series is refused before anything is logged.
        EXPECT_EQ(info.size(), c.frames == 120 ? 3u : 0u) << c.what;
    }
    {
        // The inner block ends the hold on the lock before glow_checks reads the same record
        // below.
        GlowSequenceRecord& r = glow_sequence_record();
        const std::lock_guard hold(r.lock);
        r.frames.clear();
    }
    Field none("light-night-flicker");
    std::vector<std::string> info;
    // A record with no slots at all is reported like one whose slots are empty.
    EXPECT_EQ(glow_checks(none.context(), info), "light-night-flicker: E95: 0 of 120 stepped frames measured");
}

TEST(GlowChecks, OnlyTheirScenes) {
    for (const char* scene : {"light-night-top", "light-night-nolantern", "light-cave", "night-moon"}) {
        // The field has no samples, so if the checks ran on one of these names they would report
        // failures. Three of the names share a prefix with a checked scene, so the match must be
        // on the full name.
        Field f(scene);
        std::vector<std::string> info;
        EXPECT_EQ(glow_checks(f.context(), info), std::nullopt) << scene;
        EXPECT_TRUE(info.empty()) << scene;
    }
}

std::vector<PoolRecord> pool_records(std::size_t n, double step) {
    std::vector<PoolRecord> out;
    // The first luma climbs by step a record while the other two stay at 50. The n records make n
    // - 1 pairs, and at least 20 usable pairs are needed, hence the 21 used below.
    for (std::size_t i = 0; i < n; ++i) out.push_back({true, {100.0 + step * static_cast<double>(i), 50.0, 50.0}});
    return out;
}

TEST(PoolProbe, EdgeFlightOverValidPairs) {
    std::vector<PoolRecord> broken = pool_records(22, 0.0);
    broken[10].valid = false;  // pairs 9-10 and 10-11 go: 19 left
    std::vector<PoolRecord> jump = pool_records(21, 0.0);
    // The change sits in the last pair and the third luma: 1.5 / 50 = 0.03, so neither the end of
    // the series nor the later lumas may be skipped.
    jump[20].lumas[2] = 51.5;
    std::vector<PoolRecord> nan = pool_records(21, 0.0);
    // Spoils the pairs 4-5 and 5-6, but they still count towards the 20: unlike an invalid record,
    // the series keeps its measurement.
    nan[5].lumas[0] = NAN;
    struct Case {
        const char* what;
        std::vector<PoolRecord> records;
        std::optional<double> flight;
    } cases[] = {
        {"20 steady pairs", pool_records(21, 0.0), 0.0},
        {"19 pairs", pool_records(20, 0.0), std::nullopt},
        {"an invalid record breaks two pairs", broken, std::nullopt},
        {"the largest change of any luma", jump, 0.03},
        {"a change that is not a number is passed over", nan, 0.0},
        {"one record", pool_records(1, 0.0), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto flight = pool_edge_flight(c.records);
        // Asserted, not expected, because the value is dereferenced next.
        ASSERT_EQ(flight.has_value(), c.flight.has_value()) << c.what;
        if (flight) {
            EXPECT_NEAR(*flight, *c.flight, 1e-12) << c.what;
        }
    }
}

// The pool store as one run of the cave or the debris scene leaves it.
void set_pool(bool active, std::shared_ptr<const std::vector<std::uint8_t>> off, std::vector<PoolRecord> records) {
    // The store is shared by the process, so the tests that fill it end with an inactive, empty
    // one.
    PoolProbeStore& store = pool_probe_store();
    const std::lock_guard hold(store.lock);
    store.active = active;
    store.pool_off = std::move(off);
    store.records = std::move(records);
}

TEST(PoolProbe, CaveLinesAtTheirBounds) {
    // The capture grey 100 at every pixel; the behind-wall and ring samples brighter in it.
    struct Case {
        const char* what;
        // The two sample greys are judged against 100 in the off view, so they read as
        // percentages: 110 is the 1.1 bound and 130 the 1.3 bound, both inclusive. frame_off is
        // the grey of the rest of the off view.
        std::uint8_t behind_on, ring_on, frame_off;
        std::size_t records;
        double step;
        std::optional<std::string> failure;
    } cases[] = {
        {"behind, ring and flight at their bounds", 110, 130, 100, 21, 3.0, std::nullopt},
        {"behind over 1.1", 111, 130, 100, 21, 0.0, "scene light-cave: E97 behind-wall 111.00 > 1.1 x pool off 100.00"},
        {"ring over 1.3", 100, 131, 100, 21, 0.0, "scene light-cave: E97 ring 131.00 > 1.3 x pool off 100.00"},
        {"flight over 0.03", 100, 100, 100, 21, 3.1, "scene light-cave: E97 pool-edge flight 0.0310 > 0.03 per frame"},
        {"too few shots", 100, 100, 100, 20, 0.0, "scene light-cave: E97 pool-edge flight not measured"},
        {"the pool-off frame too dark", 100, 100, 74, 21, 0.0,
         "E97 pool probe: pool-off frame mean 74.01 under 0.75 x 100.00"},
    };
    for (const Case& c : cases) {
        Field f("light-cave", wg::LIGHT_CAVE);
        std::fill(f.image.begin(), f.image.end(), std::uint8_t{100});
        // Filled with frame_off and then set back to 100 at the two samples, which is why the dark
        // row's mean is (4094 x 74 + 2 x 100) / 4096 = 74.01.
        auto off = std::make_shared<std::vector<std::uint8_t>>(f.image.size(), c.frame_off);
        f.grey(1, {32, 40, 6}, {-1, 0, 0}, blocks::STONE, c.behind_on);   // behind-wall
        f.grey(1, {4, 38, 5}, UP, blocks::STONE, c.ring_on);               // torch-ring-1m about (4, 39, 4)
        // The off view holds 100 at the two samples, whatever its frame.
        for (const CropSample& s : f.samples)
            for (int k = 0; k < 3; ++k) (*off)[4 * s.pixel + k] = 100;
        set_pool(true, off, pool_records(c.records, c.step));
        std::vector<std::string> info;
        // The dark frame's row has a failure of its own, without the scene prefix, and none of the
        // wall, ring or flight lines with it.
        EXPECT_EQ(pool_probe_checks(f.context(), info), c.failure) << c.what;
        // From 100 in steps of 3 the largest change is the first pair's 3 / 100.
        if (c.step == 3.0) {
            EXPECT_EQ(info, std::vector<std::string>{"scene light-cave: E97 frame mean on 100.01 off 100.00; E97 { behind: "
                                                     "Some((110.0, 100.0)), ring: Some((130.0, 100.0)), side: None, flight: "
                                                     "Some(0.03) }; pocket torch 52.8 m"});
        }
    }
    // The pool-off frame at exactly 0.75 of the capture is not too dark: the lines follow.
    Field f("light-cave", wg::LIGHT_CAVE);
    f.grey(1, {32, 40, 6}, {-1, 0, 0}, blocks::STONE, 100);
    f.grey(1, {4, 38, 5}, UP, blocks::STONE, 100);
    std::fill(f.image.begin(), f.image.end(), std::uint8_t{100});
    // The off view is 75 at the samples too, so the limits are 1.1 x 75 = 82.5 and 1.3 x 75 =
    // 97.5, and 100 breaks both. Those two failures prove that the lines were judged.
    set_pool(true, std::make_shared<const std::vector<std::uint8_t>>(f.image.size(), 75), pool_records(21, 0.0));
    std::vector<std::string> info;
    EXPECT_EQ(pool_probe_checks(f.context(), info),
              "scene light-cave: E97 behind-wall 100.00 > 1.1 x pool off 75.00; ring 100.00 > 1.3 x pool off 75.00");
    set_pool(false, nullptr, {});
}

TEST(PoolProbe, DebrisSidesMissingViewsAndOtherScenes) {
    struct Case {
        const char* what;
        // Greys of the side at x = 5 in the capture and in the off view. The far side is 100 in
        // both, so 130 and 120 are the ratios 1.3 and 1.2; the first must reach 1.3 and also
        // exceed the second.
        std::uint8_t lit_on, lit_off;
        bool far;
        std::optional<std::string> failure;
    } cases[] = {
        {"1.3 over a pool-off ratio below it", 130, 120, true, std::nullopt},
        {"under 1.3", 129, 120, true, "scene light-debris: E97 debris side ratio 1.290 under 1.3 or not above pool off 1.200"},
        {"pool off as high", 130, 130, true, "scene light-debris: E97 debris side ratio 1.300 under 1.3 or not above pool off 1.300"},
        {"no far side", 130, 120, false, "scene light-debris: E97 debris side ratio not measured"},
    };
    for (const Case& c : cases) {
        Field f("light-debris", wg::LIGHT_DEBRIS);
        std::fill(f.image.begin(), f.image.end(), std::uint8_t{100});
        f.add(1, {5, 65, 0}, {0, 0, 0}, 0, {c.lit_on, c.lit_on, c.lit_on}, CropHit::Debris);
        // Set afterwards because add() takes no facing. The facing tells the two debris sides
        // apart: 1 for this sample, 0 for the far one.
        f.samples.back().facing = 1;
        if (c.far) {
            f.add(1, {-5, 65, 0}, {0, 0, 0}, 0, {100, 100, 100}, CropHit::Debris);
            f.samples.back().facing = 0;
        }
        f.grey(1, {1, 64, 0}, UP, blocks::GRASS, 100);  // torch-ring-1m about the field's torch
        // A copy of the capture, so the two views differ at pixel 0 alone, where the sample at x =
        // 5 was added first.
        auto off = std::make_shared<std::vector<std::uint8_t>>(f.image);
        (*off)[0] = (*off)[1] = (*off)[2] = c.lit_off;
        // No shots are given, and the first row still passes: the flight is not asked of the
        // debris scene.
        set_pool(true, off, {});
        std::vector<std::string> info;
        EXPECT_EQ(pool_probe_checks(f.context(), info), c.failure) << c.what;
        EXPECT_FALSE(has(pool_probe_checks(f.context(), info), "behind-wall")) << c.what;
    }
    Field cave("light-cave", wg::LIGHT_CAVE);
    std::vector<std::string> info;
    // 16 bytes against the capture's 64 x 64 x 4 = 16384.
    set_pool(true, std::make_shared<const std::vector<std::uint8_t>>(16, 0), {});
    EXPECT_EQ(pool_probe_checks(cave.context(), info), "E97 pool probe: no pool-off view") << "a view of another size";
    set_pool(false, std::make_shared<const std::vector<std::uint8_t>>(cave.image), {});
    EXPECT_EQ(pool_probe_checks(cave.context(), info), std::nullopt) << "the probe not installed";
    // Active, with a view of the right size but no shots, which the cave itself would fail; the
    // names below must be what keeps the checks silent.
    set_pool(true, std::make_shared<const std::vector<std::uint8_t>>(cave.image), {});
    for (const char* scene : {"light-night", "light-cave-leak", "light-cave-noon"}) {
        Field other(scene, wg::LIGHT_CAVE);
        EXPECT_EQ(pool_probe_checks(other.context(), info), std::nullopt) << scene;
    }
    EXPECT_TRUE(info.empty());
    set_pool(false, nullptr, {});
}

TEST(LightSteps, GlowClockPoolShotsAndBladeFrames) {
    struct Glow {
        std::uint32_t c;
        float seconds;
        bool new_series;
        // The slot is c - 53 and the clock (c - 52) / 60 seconds over the 120 frames from 53 to
        // 172. At 172 that is slot 119 and 120 / 60 = 2 s; afterwards the clock holds at 2 s and
        // no slot is filled.
        std::optional<std::uint32_t> slot;
    } glow[] = {{0, 0.0f, false, {}},        {52, 0.0f, false, {}},        {53, 1.0f / 60.0f, true, 0u},
                {54, 2.0f / 60.0f, false, 1u}, {172, 2.0f, false, 119u}, {173, 2.0f, false, {}}};
    for (const Glow& g : glow) {
        const GlowStepFrame f = glow_step_frame(g.c);
        EXPECT_EQ(f.clock_seconds, g.seconds) << g.c;
        EXPECT_EQ(f.new_series, g.new_series) << g.c;
        EXPECT_EQ(f.slot, g.slot) << g.c;
    }

    EXPECT_EQ(pool_series_length("light-cave", "high"), 32u);
    EXPECT_EQ(pool_series_length("light-debris", "high"), 1u);
    EXPECT_EQ(pool_series_length("light-cave", "raster-high"), 0u);
    EXPECT_EQ(pool_series_length("light-cave-leak", "high"), 0u);
    // The third value is 31 for a series of 32 shots and 0 further down for a series of one, where
    // nothing is due after the first. The call changes the struct, so the order of these lines
    // matters.
    PoolShots shots{0, 0, 31, {}};
    EXPECT_EQ(pool_shot_due(shots, 7), std::nullopt);
    EXPECT_EQ(pool_shot_due(shots, 8), 0u);
    EXPECT_EQ(pool_shot_due(shots, 8), std::nullopt) << "taken once";
    EXPECT_EQ(pool_shot_due(shots, 9), 1u);
    EXPECT_EQ(pool_shot_due(shots, 9), std::nullopt) << "after a settle loss the next shot waits for its own count";
    EXPECT_EQ(pool_shot_due(shots, 10), 2u);
    PoolShots one{0, 0, 0, {}};
    EXPECT_EQ(pool_shot_due(one, 8), 0u);
    EXPECT_EQ(pool_shot_due(one, 9), std::nullopt);

    // Both ends of the hidden span, 40 to 46, and the counts just outside it.
    for (const std::uint32_t c : {40u, 46u}) EXPECT_TRUE(blade_probe_frame(c).blades_hidden) << c;
    for (const std::uint32_t c : {39u, 47u, 53u}) EXPECT_FALSE(blade_probe_frame(c).blades_hidden) << c;
    EXPECT_TRUE(blade_probe_frame(53).bloom_off);
    EXPECT_FALSE(blade_probe_frame(54).bloom_off);
    // Shot 0 falls on the last frame with hidden blades; shot 1 on 53, with the blades back and
    // bloom off.
    EXPECT_EQ(blade_probe_frame(46).shot, 0u);
    EXPECT_EQ(blade_probe_frame(53).shot, 1u);
}

TEST(BladeProbe, TheStoreKeepsWhatAReaderTook) {
    const std::vector<std::uint8_t> first(16, 1), second(8, 2);
    record_blade_view(0, first);
    // Taken before the second write, so the next checks tell a replaced buffer from one
    // overwritten in place.
    const BladeViews taken = blade_views();
    record_blade_view(0, second);
    ASSERT_TRUE(taken.blade_free);
    EXPECT_EQ(*taken.blade_free, first) << "a reader keeps the buffer it took";
    EXPECT_EQ(*blade_views().blade_free, second) << "stored whatever its size";
    record_blade_view(0, std::nullopt);
    EXPECT_FALSE(blade_views().blade_free) << "a capture without pixels empties the slot";
    record_blade_view(1, first);
    // There are two slots, 0 without blades and 1 with them. The death runs in a child process, so
    // the test goes on to read slot 1.
    EXPECT_DEATH(record_blade_view(2, first), "slot index out of range: the index is 2 but the length is 2");
    EXPECT_EQ(*blade_views().bladed, first);
    // Slot 0 was emptied above; this empties the other, as the store outlives the test.
    record_blade_view(1, std::nullopt);
}

}  // namespace

}  // namespace client_scene_harness_light_glow_test
