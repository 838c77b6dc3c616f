/*
 * Checks which looping ambience beds sound, how loud and from where, and when bird and drip events
 * fall, using hand-built listening grids and inputs. Gain cases take a short path: a grid filled
 * by a top-block function becomes cover in ambience_cover, and ambience_bed_gains reads that cover
 * together with sun, sky level, enclosure and glider. Cases about placement, seeds and events call
 * update_ambience and look at the requests it queues. There the Ambience and the random generator
 * carry state from one frame to the next, so a run creates them once and hands them to each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/sound/source_ambience.hpp"
#include "client/wind/wind.hpp"
#include "sound_source_fixture.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_ambience_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using sound_fixture::full_bank;
using sound_fixture::named;
namespace blocks = voxel_core::blocks;

// A silent bed has a gain of minus infinity, the decibel value of zero power. Two such values
// compare equal, so EXPECT_EQ works on them, and a boost of 3 dB leaves them silent.
constexpr float SILENT = -std::numeric_limits<float>::infinity();
constexpr Vec3 AT{0.0F, 10.0F, 0.0F};
constexpr std::uint16_t WATER = 0xFFFF;  // a column with a water surface

// A built grid around the listener at AT whose filled columns take their top block from
// `top(x, z)`; 0 leaves a column unfilled, water gives a water surface.
template <typename F>
ListenGrid grid_of(F top, std::uint32_t roofed = 0) {
    ListenGrid g;
    g.builds = 1;
    g.listener = AT;
    g.ground_height = 1.5F;
    g.origin = {-8, -8};
    auto& cells = g.cells_a;
    for (std::int32_t row = 0; row < GRID_SIDE; ++row) {
        for (std::int32_t col = 0; col < GRID_SIDE; ++col) {
            ListenCell& c = cells[static_cast<std::size_t>(row * GRID_SIDE + col)];
            c.x = GRID_STEP * (col - 8) + 2;
            c.z = GRID_STEP * (row - 8) + 2;
            const std::uint16_t b = top(c.x, c.z);
            if (b == 0) continue;
            c.valid = 1;
            // A water column gets a surface at 8 and no floor block; a solid one gets end_y 8, the
            // height the bird test counts from.
            if (b == WATER) {
                c.water = 1;
                c.surface_height = 8.0F;
            } else {
                c.floor = 1;
                c.floor_block = b;
                c.end_y = 8;
            }
            c.roofed = roofed;
            c.cover_y = 14;
        }
    }
    return g;
}

ListenGrid all_of(std::uint16_t b, std::uint32_t roofed = 0) {
    return grid_of([b](std::int32_t, std::int32_t) { return b; }, roofed);
}

AmbienceInputs open_air(float sun_deg) {
    AmbienceInputs in;
    in.dt = 1.0 / 60.0;
    in.listener = AT;
    in.world = true;
    in.sky_level = 15;
    in.sun_elevation_deg = sun_deg;
    return in;
}

// Starts from a fresh Ambience, so two results can be compared without one call influencing the
// next. ambience_cover has to run first, as the gains are worked out from the cover it stores in
// that same object.
std::array<float, AMBIENCE_BEDS> gains_over(const ListenGrid& g, const AmbienceInputs& in) {
    Ambience a;
    ambience_cover(a, g);
    return ambience_bed_gains(a, in);
}

// The sun crossfades each day and night pair between -6 and 6 degrees; outside that span one half
// is silent. At 0 degrees both get half the power, 10 * log10(0.5) = -3.01 dB, on top of their own
// level: the forest night bed ends at -6 - 3.01 = -9.01 dB.
TEST(SoundAmbience, DayAndNightBedsFollowTheSun) {
    const ListenGrid forest = all_of(blocks::LEAVES);
    const ListenGrid meadow = all_of(blocks::GRASS);
    struct Case {
        float sun;
        float forest_day, forest_night, meadow_day, meadow_night;
    };
    const float half = 10.0F * std::log10(0.5F);
    for (const Case& c : {Case{-6.0F, SILENT, -6.0F, SILENT, -8.0F}, Case{-30.0F, SILENT, -6.0F, SILENT, -8.0F},
                          Case{6.0F, 0.0F, SILENT, -3.0F, SILENT}, Case{45.0F, 0.0F, SILENT, -3.0F, SILENT},
                          Case{0.0F, half, half - 6.0F, half - 3.0F, half - 8.0F}}) {
        const auto f = gains_over(forest, open_air(c.sun));
        const auto m = gains_over(meadow, open_air(c.sun));
        EXPECT_FLOAT_EQ(f[FOREST_DAY], c.forest_day) << c.sun;
        EXPECT_FLOAT_EQ(f[FOREST_NIGHT], c.forest_night) << c.sun;
        EXPECT_FLOAT_EQ(m[MEADOW_DAY], c.meadow_day) << c.sun;
        EXPECT_FLOAT_EQ(m[MEADOW_NIGHT], c.meadow_night) << c.sun;
        EXPECT_EQ(f[MEADOW_DAY], SILENT) << "a forest is no meadow";
    }
}

// Indoors takes both a high enclosure and a low sky level. With 0.9 and 0 the cave bed plays and
// the snow cover adds the cold bed; raising the sky level alone to 3 silences the cave.
TEST(SoundAmbience, IndoorsOnlyCaveColdAndWindAndDripsFallFromTheCeiling) {
    const ListenGrid cave = all_of(blocks::SNOW, 1);
    AmbienceInputs in = open_air(30.0F);
    in.enclosure = 0.9F;
    in.sky_level = 0;
    const auto g = gains_over(cave, in);
    for (std::size_t b = 0; b < AMBIENCE_BEDS; ++b) {
        const float want = b == CAVE ? -4.0F : b == COLD ? -10.0F : SILENT;
        EXPECT_EQ(g[b], want) << "bed " << b << ": no wind at sky level 0, no outdoor bed";
    }
    in.sky_level = 3;
    EXPECT_EQ(gains_over(cave, in)[CAVE], SILENT) << "a sky level of 3 counts as outdoors";

    // A minute of frames: about eight drips, all from ceiling columns within 16 m.
    in.sky_level = 0;
    in.dt = 0.05;
    const SoundBank bank = full_bank();
    // One Ambience, generator and queue serve the whole run, since the wait for the next drip has
    // to survive between frames. 1200 frames of 0.05 s make 60 s, so 7 or 8 drips lie roughly 8 s
    // apart.
    Ambience a;
    SoundRng rng = SoundRng::from(7);
    SoundRequests q;
    for (int i = 0; i < 1200; ++i) update_ambience(a, cave, in, bank, rng, q);
    const auto drips = named(q, "drip");
    EXPECT_GE(drips.size(), 7U);
    EXPECT_LE(drips.size(), 8U);
    EXPECT_EQ(a.event_count[DRIP], drips.size());
    for (const SoundRequest& r : drips) {
        ASSERT_TRUE(r.position);
        EXPECT_EQ((*r.position)[1], 14.0F) << "at the ceiling's height";
        const float dx = (*r.position)[0] - AT[0], dy = (*r.position)[1] - AT[1], dz = (*r.position)[2] - AT[2];
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), 16.0F);
        EXPECT_FALSE(r.keyed);
        EXPECT_EQ(r.bank_category, 2U);
    }
    EXPECT_TRUE(named(q, "bird").empty()) << "no birds underground";
}

// Stone belongs to no cover bed, and an enclosure of 0.5 counts as outdoors even at sky level 0.
// The meadow pair steps in at its usual level, while the sky level keeps the wind out.
TEST(SoundAmbience, OutdoorsWithoutCoverFallsBackToTheMeadowPair) {
    AmbienceInputs in = open_air(30.0F);
    in.enclosure = 0.5F;
    in.sky_level = 0;
    const auto g = gains_over(all_of(blocks::STONE), in);
    for (std::size_t b = 0; b < AMBIENCE_BEDS; ++b) {
        // Full day: the night half of the pair is silent too.
        EXPECT_EQ(g[b], b == MEADOW_DAY ? -3.0F : SILENT) << "bed " << b;
    }
}

TEST(SoundAmbience, GlidingRaisesTheWind) {
    AmbienceInputs in = open_air(30.0F);
    in.sky_level = 2;  // a faint low wind only
    const ListenGrid g = all_of(blocks::STONE);
    const auto calm = gains_over(g, in);
    in.glider = AmbienceInputs::GliderIn{true, 20.0F};
    const auto gliding = gains_over(g, in);
    EXPECT_GE(gliding[WIND_LOW], -9.0F);
    // A glide adds 3 dB and lifts an audible low layer to at least -9 dB: a calm -20 dB would give
    // max(-17, -9) = -9 dB.
    EXPECT_FLOAT_EQ(gliding[WIND_LOW], std::max(calm[WIND_LOW] + 3.0F, -9.0F));
    EXPECT_EQ(gliding[WIND_MID], SILENT) << "3 dB over a silent layer stays silent";
    in.sky_level = 15;
    in.glider.reset();
    const auto high_calm = gains_over(all_of(blocks::STONE), in);
    in.glider = AmbienceInputs::GliderIn{true, 18.0F};
    const auto high_gliding = gains_over(all_of(blocks::STONE), in);
    for (std::size_t b = WIND_LOW; b <= WIND_HIGH; ++b) {
        if (!std::isfinite(high_calm[b])) continue;
        EXPECT_FLOAT_EQ(high_gliding[b], high_calm[b] + 3.0F) << b;
    }
    // Whole arrays are compared below. A NaN that reached any gain would fail the test, since NaN
    // equals nothing, not even itself.
    in.glider = AmbienceInputs::GliderIn{true, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(gains_over(all_of(blocks::STONE), in), high_calm) << "an airspeed that is no number does nothing";
}

TEST(SoundAmbience, BedsSitAlongTheirCoverAndKeepKeyAndSeed) {
    const SoundBank bank = full_bank();
    struct Case {
        const char* what;
        ListenGrid grid;
        Vec3 at;
    };
    // Leaves on the half with x >= 0 pull the bed 8 * 0.7071 = 5.66 m east at the listener's
    // height. Cover on all sides names no direction, and the bed sits 1 m overhead. Both cases
    // expect 0 dB, so half the columns already give the forest its full level.
    const Case cases[] = {
        {"forest east", grid_of([](std::int32_t x, std::int32_t) -> std::uint16_t { return x >= 0 ? blocks::LEAVES : blocks::STONE; }),
         {8.0F * 0.70710677F, 10.0F, 0.0F}},
        {"forest all around", all_of(blocks::LEAVES), {0.0F, 11.0F, 0.0F}},
    };
    for (const Case& c : cases) {
        Ambience a;
        SoundRng rng = SoundRng::from(3);
        SoundRequests q;
        update_ambience(a, c.grid, open_air(30.0F), bank, rng, q);
        const auto beds = named(q, "forest.day");
        ASSERT_EQ(beds.size(), 1U) << c.what;
        const SoundRequest& r = beds[0];
        EXPECT_NEAR((*r.position)[0], c.at[0], 1e-4) << c.what;
        EXPECT_NEAR((*r.position)[1], c.at[1], 1e-4) << c.what;
        EXPECT_NEAR((*r.position)[2], c.at[2], 1e-4) << c.what;
        ASSERT_TRUE(r.keyed);
        EXPECT_EQ(r.keyed->key, 0xA3B1000000000000ULL | FOREST_DAY);
        EXPECT_EQ(r.keyed->hold_s, 0.0F);
        EXPECT_FLOAT_EQ(r.gain_db, 0.0F);
        // The next frame keeps the run's seed; a break in the run draws a new one.
        SoundRequests again;
        update_ambience(a, c.grid, open_air(30.0F), bank, rng, again);
        EXPECT_EQ(named(again, "forest.day")[0].seed, r.seed) << c.what;
        // With the sun at -30 degrees the day bed is silent, which ends its run. A seed left
        // behind would make the next run sound like this one.
        SoundRequests night;
        update_ambience(a, c.grid, open_air(-30.0F), bank, rng, night);
        EXPECT_FALSE(a.bed_seed[FOREST_DAY].present);
    }
}

TEST(SoundAmbience, AtMostSixBedsTheLoudestAndOnlyUsableOnes) {
    // Forest and meadow over 5/16 of the columns each, sand over 4/16, at dawn, 12 m over the
    // ground: forest, meadow and coast beds and two wind layers, seven audible beds.
    ListenGrid g = grid_of([](std::int32_t x, std::int32_t) -> std::uint16_t {
        // Inverts the column formula of grid_of. The division is exact for negative x too, so
        // rounding toward zero shifts nothing. Columns 0-4 are forest, 5-9 meadow, 10-13 sand,
        // 14-15 stone.
        const std::int32_t col = (x - 2) / GRID_STEP + 8;
        return col < 5 ? blocks::LEAVES : col < 10 ? blocks::GRASS : col < 14 ? blocks::SAND : blocks::STONE;
    });
    g.ground_height = 12.0F;
    // A sun at 0 degrees makes both halves of a pair audible: forest 2, meadow 2, coast 1 and wind
    // 2 make seven, one over the limit.
    AmbienceInputs in = open_air(0.0F);
    Ambience a;
    ambience_cover(a, g);
    const auto gains = ambience_bed_gains(a, in);
    std::vector<std::pair<float, std::size_t>> audible;
    for (std::size_t b = 0; b < AMBIENCE_BEDS; ++b) {
        // The gain is stored negated, so an ascending sort puts the loudest first; the stable sort
        // leaves equal gains in bed order.
        if (std::isfinite(gains[b])) audible.emplace_back(-gains[b], b);
    }
    ASSERT_GE(audible.size(), 7U);
    std::stable_sort(audible.begin(), audible.end(), [](auto l, auto r) { return l.first < r.first; });

    const SoundBank bank = full_bank();
    SoundRng rng = SoundRng::from(5);
    SoundRequests q;
    update_ambience(a, g, in, bank, rng, q);
    std::vector<std::size_t> requested;
    for (const SoundRequest& r : q.requests) {
        if (r.keyed) requested.push_back(static_cast<std::size_t>(r.keyed->key & 0xFF));
    }
    std::vector<std::size_t> loudest;
    for (std::size_t i = 0; i < 6; ++i) loudest.push_back(audible[i].second);
    EXPECT_EQ(requested, loudest);

    SoundBank empty;  // nothing loaded: no bed, but the calls are still made
    Ambience b;
    SoundRequests none;
    update_ambience(b, g, in, empty, rng, none);
    for (const SoundRequest& r : none.requests) EXPECT_FALSE(r.keyed);
}

TEST(SoundAmbience, BirdsSingOnlyOverForestOrMeadow) {
    struct Case {
        std::uint16_t top;
        bool birds;
    };
    const SoundBank bank = full_bank();
    for (const Case& c : {Case{blocks::LEAVES, true}, Case{blocks::GRASS, true}, Case{blocks::STONE, false},
                          Case{blocks::SAND, false}}) {
        const ListenGrid g = all_of(c.top);
        Ambience a;
        SoundRng rng = SoundRng::from(11);
        SoundRequests q;
        AmbienceInputs in = open_air(45.0F);
        in.dt = 0.1;
        // 1200 frames of 0.1 s make two minutes. The birds' height is the column's end_y plus 2, 8
        // + 2 = 10; cover_y is 14 here and plays no part in it.
        for (int i = 0; i < 1200; ++i) update_ambience(a, g, in, bank, rng, q);
        EXPECT_EQ(!named(q, "bird").empty(), c.birds) << c.top;
        for (const SoundRequest& r : named(q, "bird")) EXPECT_EQ((*r.position)[1], 10.0F) << "two blocks over the top";
        EXPECT_EQ(a.event_count[BIRD], named(q, "bird").size());
    }
}

TEST(SoundAmbience, AMeadowAtNoonHasWind) {
    // Three layers of 3 by 3 chunks: stone, then grass up to y = 0, then air. Standing at y = 1.5
    // gives the ground clearance of 1.5 m, and grass on all sides gives a meadow share of 1.
    sound_fixture::BlockWorld w;
    w.chunks({-1, -2, -1}, {1, -2, 1}, blocks::STONE);
    w.chunks({-1, -1, -1}, {1, -1, 1}, blocks::GRASS);
    w.chunks({-1, 0, -1}, {1, 0, 1}, blocks::AIR);
    const Vec3 standing{16.5F, 1.5F, 16.5F};
    ListenGrid g;
    build_listen_grid(g, w.world, standing);
    AmbienceInputs in = open_air(45.0F);
    in.listener = standing;
    in.wind = Surroundings::WindIn{42, {}};
    const glm::vec2 base = client::wind::base_wind(42);
    in.wind->velocity = {base.x, 0.0F, base.y};
    EXPECT_NEAR(wind_base_speed(42), std::hypot(base.x, base.y), 1e-5) << "the base speed is the wind's own";
    Ambience a;
    SoundRng rng = SoundRng::from(1);
    SoundRequests q;
    update_ambience(a, g, in, full_bank(), rng, q);
    EXPECT_FLOAT_EQ(a.meadow, 1.0F);
    ASSERT_EQ(named(q, "meadow.day").size(), 1U);
    EXPECT_NEAR(named(q, "meadow.day")[0].gain_db, -3.0F, 1e-4);
    ASSERT_EQ(named(q, "wind.low").size(), 1U);
    EXPECT_NEAR(named(q, "wind.low")[0].gain_db, -6.0F, 1e-3) << "ground clearance 1.5 m: the low layer alone, full";
    const Vec3 p = *named(q, "wind.low")[0].position;
    // Upwind is the wind's unit vector reversed, 8 m out: a wind of (3, 4) has length 5 and would
    // move the bed by -4.8 in x and -6.4 in z.
    const float len = std::hypot(base.x, base.y);
    EXPECT_NEAR(p[0], standing[0] - 8.0F * base.x / len, 1e-4) << "upwind";
    EXPECT_NEAR(p[2], standing[2] - 8.0F * base.y / len, 1e-4);
    EXPECT_TRUE(named(q, "meadow.night").empty());
}

}  // namespace

}  // namespace client_sound_ambience_test
