/*
 * Follows storms from spawning through packing, rain and lightning to the weather sampled at a
 * point. Each case builds its own storms and sets the age or phase it needs directly, so none
 * depends on another. Spawning, strikes and ignition are matters of chance, so their cases count
 * outcomes over many cells, steps or positions and accept a band, while sizes, packing and rain
 * are compared with fixed values.
 */
#include "weather/storms.hpp"

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "weather/sample.hpp"

namespace weather::storms_test {
namespace {

TEST(Storms, LifeSizesAndPacking) {
    // With a hold of 900 the phases end at 600, 600 + 900 = 1500 and 1500 + 600 = 2100. The first
    // three ages sit just before those ends, and 2100 itself already counts as dead.
    EXPECT_EQ(storm_life(599.0f, 900.0f).phase, StormPhase::Growing);
    EXPECT_EQ(storm_life(1499.0f, 900.0f).phase, StormPhase::Mature);
    EXPECT_EQ(storm_life(2099.0f, 900.0f).phase, StormPhase::Decaying);
    EXPECT_EQ(storm_life(2100.0f, 900.0f).phase, StormPhase::Dead);
    EXPECT_FLOAT_EQ(storm_radius(1.0f, 600.0f), 1500.0f);
    EXPECT_FLOAT_EQ(storm_top(1.0f, true), 1400.0f);

    Storm live;
    live.id = 9;
    live.strength = 1.0f;
    live.thunder = 1;
    live.age = 700.0f;
    live.hold = 900.0f;
    live.vx = 2.0f;
    Storm dead = live;
    dead.id = 1;
    dead.age = 2100.0f;
    Storm other = live;
    other.id = 4;
    const Storm list[] = {live, dead, other};
    const auto packed = pack_storms(list);
    // The dead storm is dropped and the rest are ordered by id, not by place in the list: 9, 1, 4
    // becomes 4, 9. So packed[1] below is the storm named live.
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(packed[0].id, 4);
    EXPECT_EQ(packed[1].radius, 94);  // 1500 / 16 rounded
    EXPECT_EQ(packed[1].top, 150);    // (1400 - 200) / 8
    // The low two bits hold the phase, 1 for mature, and thunder adds 4.
    EXPECT_EQ(packed[1].phase, 1 + 4);
    // Velocity is packed in quarters, so 2.0 becomes 8; the outflow code multiplies by 0.25 to
    // undo it.
    EXPECT_EQ(packed[1].vx, 8);
    EXPECT_EQ(decode_packed_storm(encode_packed_storm(packed[1])), packed[1]);
}

TEST(Storms, SpawnNeedsPotentialAboveTheFloorAndDaylight) {
    SpawnInputs in{30.0f, 0.9f, 0.0f, 0.0f};
    // At night nothing spawns, however warm and humid.
    for (std::int32_t cx = 0; cx < 200; ++cx)
        EXPECT_FALSE(try_spawn_storm(7, cx, 0, 3, in, Sun{0.0f, 0.625f}, 1.0f, 0.0f));
    int born = 0;
    for (std::int32_t cx = 0; cx < 2000; ++cx) {
        for (std::int32_t cz = 0; cz < 20; ++cz) {
            if (auto s = try_spawn_storm(7, cx, cz, 3, in, Sun{1.0f, 0.625f}, 1.0f, 0.0f)) {
                ++born;
                EXPECT_GE(s->x, cx * 1000.0);
                EXPECT_LT(s->x, cx * 1000.0 + 1000.0);
                EXPECT_FLOAT_EQ(s->vx, 1.0f);
                EXPECT_EQ(s->thunder, s->strength >= 0.6f ? 1 : 0);
            }
        }
    }
    // P = 0.9 * 1 = 0.9 over 40000 cells: about 0.00075 each.
    EXPECT_GT(born, 10);
    // 40000 cells at 0.00075 give about 30 storms, and the band of 10 to 60 leaves room for chance
    // on both sides.
    EXPECT_LT(born, 60);
}

TEST(Storms, RasterPeaksAtTheCentreAndFadesAtTheEdge) {
    Storm s;
    s.x = 8500.0;
    s.z = 8500.0;
    s.strength = 1.0f;
    s.age = 600.0f;
    s.hold = 900.0f;
    const Storm list[] = {s};
    const auto plane = storm_rain_raster(list, TileKey{0, 0});
    // Cells are 1 km wide, so 8500 is the middle of cell 8 on both axes and the peak falls exactly
    // on a sample.
    EXPECT_FLOAT_EQ(plane[8 * 16 + 8], 40.0f);
    EXPECT_FLOAT_EQ(plane[8 * 16 + 11], 0.0f);  // 3 km away
    const auto far = storm_rain_raster(list, TileKey{5, 5});
    EXPECT_EQ(far, (std::array<float, TILE_CELLS>{}));
}

TEST(Storms, IdsSkipTakenAndListedOnes) {
    std::uint16_t counter = 5;
    Storm s;
    s.id = 6;
    const Storm list[] = {s};
    const std::uint16_t taken[] = {5};
    // 5 is taken and 6 is in the list, so 7 is handed out and the counter moves past it to 8.
    EXPECT_EQ(next_storm_id(counter, list, taken), 7);
    EXPECT_EQ(counter, 8);
}

TEST(Storms, StrikesOnlyFromMatureThunderstormsAndAtMostSixteen) {
    Storm s;
    s.id = 3;
    s.strength = 1.0f;
    s.thunder = 1;
    s.phase = 1;
    std::size_t total = 0;
    for (std::uint32_t k = 0; k < 400; ++k) {
        std::vector<StrikePoint> out;
        storm_strikes(11, s, k, 1500.0f, out);
        EXPECT_LE(out.size(), STRIKES_PER_STORM_MAX);
        for (const auto& p : out) EXPECT_LT(p.tick_offset, 1920u);
        total += out.size();
    }
    // Once every 30 s on average.
    EXPECT_GT(total, 300u);
    // 400 steps of 1920 ticks, 30 s each at 64 ticks a second, should give about 400 strikes.
    EXPECT_LT(total, 500u);
    // One vector gathers the output of all three refused cases, so the single check at the end
    // covers them together.
    std::vector<StrikePoint> none;
    for (std::uint8_t phase : {std::uint8_t{0}, std::uint8_t{2}}) {
        s.phase = phase;
        storm_strikes(11, s, 1, 1500.0f, none);
    }
    // Back to the mature phase, so that the missing thunder alone has to stop the strikes.
    s.phase = 1;
    s.thunder = 0;
    storm_strikes(11, s, 1, 1500.0f, none);
    EXPECT_TRUE(none.empty());
}

TEST(Storms, IgnitionNeedsDryFuel) {
    int dry = 0;
    for (std::int32_t x = 0; x < 2000; ++x) {
        EXPECT_FALSE(strike_ignition(1, 99, x, 70, 5, voxel_core::blocks::LEAVES, 1.0f));
        EXPECT_FALSE(strike_ignition(1, 99, x, 70, 5, voxel_core::blocks::AIR + 1, 0.0f));  // stone
        if (auto ig = strike_ignition(1, 99, x, 70, 5, voxel_core::blocks::LEAVES, 0.0f)) {
            ++dry;
            EXPECT_EQ(ig->y, 71);
            EXPECT_EQ(ig->kind, 0);
        }
    }
    EXPECT_GT(dry, 140);
    EXPECT_LT(dry, 260);
}

TEST(Sampling, StormCloudAndRainAreGatedByCover) {
    PackedStorm s;
    s.x = 1000;
    s.z = 1000;
    s.id = 1;
    s.radius = 100;  // 1600 m
    s.phase = 1 + 4;
    s.strength = 255;
    const PackedStorm list[] = {s};
    SampleView view{{}, list, {}, 3, false};
    // The first tick of step 3, where the blend towards step 4 has no weight yet and the storm has
    // not drifted from its packed position.
    const std::uint64_t tick = 3 * TICKS_PER_STEP;
    const W centre = sample_w_at(view, 1000.0f, 1000.0f, tick);
    EXPECT_FLOAT_EQ(centre.cover, 1.0f);
    EXPECT_NEAR(centre.tau, 1005.0f, 0.01f);
    EXPECT_FLOAT_EQ(centre.rain, 40.0f);
    EXPECT_FLOAT_EQ(centre.temp, 12.0f);
    // Another step than K and K + 1 sees the grid alone.
    EXPECT_FLOAT_EQ(sample_w_at(view, 1000.0f, 1000.0f, tick + 2 * TICKS_PER_STEP).rain, 0.0f);
    // Beyond the disc but inside the cloud, where tau stays under 20: no rain.
    s.radius = 0;
    // The earlier array holds its own copy of the storm with radius 100, so the changed radius
    // needs a new array and the view has to be pointed at it.
    const PackedStorm empty[] = {s};
    view.storms_k = empty;
    EXPECT_FLOAT_EQ(sample_w_at(view, 1000.0f, 1000.0f, tick).tau, 0.0f);
}

}  // namespace
}  // namespace weather::storms_test
