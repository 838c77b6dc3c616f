/*
 * Checks how the time of day drives creatures: the sun's height selects a schedule, absent
 * creatures drift according to the time that has passed, and starting needs and the wait for day
 * are computed from their inputs. Times are in ticks, 64 to the second.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "life/day_rhythm.hpp"

namespace life_day_rhythm_test {

namespace {

const life::Species& deer() { return *life::species_at(life::SPECIES_RED_DEER); }
const life::Species& fox() { return *life::species_at(life::SPECIES_RED_FOX); }

TEST(DayRhythm, SunAndSchedules) {
    EXPECT_NEAR(life::sun_elevation(0.5), 45.0f, 0.01f);
    EXPECT_NEAR(life::sun_elevation(0.0), -45.0f, 0.01f);
    EXPECT_EQ(life::schedule_byte(deer(), -10.0f), 0);
    EXPECT_EQ(life::schedule_byte(deer(), 10.0f), 1);
    EXPECT_EQ(life::schedule_byte(fox(), 10.0f), 3);
    // The fox's byte changes somewhere between 10 and 20 degrees, while the deer's already differs
    // between -10 and 10.
    EXPECT_EQ(life::schedule_byte(fox(), 20.0f), 2);
    EXPECT_EQ(life::schedule_start(0).activity, 7);
    EXPECT_EQ(life::schedule_start(0).act, 2);
    EXPECT_EQ(life::schedule_start(3).activity, 1);
}

TEST(DayRhythm, DriftStaysNearHomeAndWaitsAMinute) {
    const std::uint64_t now = 64 * 3600;
    auto at59 = life::dormant_drift(deer(), 9, 0, 0, 5, 5, now - 59 * 64, now, 1, 30.0f);
    // One second short of the minute nothing is drawn: schedule 255 marks that, and the position
    // stays as it was.
    EXPECT_EQ(at59.schedule, 255);
    EXPECT_EQ(at59.x, 5.0f);
    for (std::uint64_t id = 0; id < 50; ++id) {
        auto d = life::dormant_drift(deer(), id, 0, 0, 5, 5, now - 60 * 64, now, 1, 30.0f);
        EXPECT_EQ(d.schedule, 1);
        EXPECT_LE(std::hypot(d.x - 5.0f, d.z - 5.0f), 18.0f + 1e-3f);
        // The fox starts 200 from its home at the origin, outside the 128 limit, so the drift has
        // to bring it back by at least 72 while moving at most 180.
        auto f = life::dormant_drift(fox(), id, 0, 0, 200, 0, now - 600 * 64, now, 1, 30.0f);
        EXPECT_LE(std::hypot(f.x, f.z), 128.0f + 1e-3f);
        EXPECT_LE(std::hypot(f.x - 200.0f, f.z), 180.0f + 1e-3f);
    }
    // A clock set back: no time has passed.
    EXPECT_EQ(life::dormant_drift(deer(), 1, 0, 0, 5, 5, now + 10, now, 1, 30.0f).schedule, 255);
}

TEST(DayRhythm, NeedsAndTheNextMorning) {
    const auto a = life::starting_needs(42, 0x8000000000000000ULL, 0);
    EXPECT_EQ(a.hunger, life::starting_needs(42, 0x8000000000000000ULL, 0).hunger);
    for (std::uint8_t i = 0; i < 30; ++i) {
        const auto n = life::starting_needs(42, 77, i);
        EXPECT_LE(n.hunger, 204);
        EXPECT_LE(n.fatigue, 204);
    }
    // Midnight: the sun reaches -4 degrees a little before a quarter day later.
    const std::uint64_t t = life::ticks_until_day(0.0, 1200.0);
    // A day of 1200 seconds is 76800 ticks, so the bounds are 9600 and 38400 around a quarter day
    // of 19200.
    EXPECT_GT(t, 1200u * 64 / 8);
    EXPECT_LT(t, 1200u * 64 / 2);
    // At noon the answer is not zero but a 256th of a day, 300 ticks.
    EXPECT_EQ(life::ticks_until_day(0.5, 1200.0), 1200u * 64 / 256);
}

}  // namespace

}  // namespace life_day_rhythm_test
