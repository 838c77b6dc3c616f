// The weather view's intake of step keys and storm lists: each refusal in the order the view checks, and what
// an accepted key keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "game/mirror/weather_view.hpp"
#include "weather/step_key.hpp"
#include "weather/storms.hpp"

namespace game_weather_intake_test {

namespace {

using game::mirror::BlobRefusal;
using game::mirror::WeatherView;

weather::Cells cells_of(std::uint8_t v) {
    weather::Cells c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(v + i % 7);
    return c;
}

std::vector<std::uint8_t> key(std::int16_t tx, std::int16_t tz, std::uint32_t step, std::uint8_t v = 1) {
    return weather::make_step_key(tx, tz, step, cells_of(v)).bytes();
}

WeatherView windowed() {
    WeatherView v;
    (void)v.set_origin(0, -1);
    return v;
}

TEST(WeatherIntake, RefusesInTheCheckingOrder) {
    const auto valid = key(0, 0, 4);
    std::vector<std::uint8_t> short_key(valid.begin(), valid.begin() + 17);
    auto version2 = valid;
    version2[0] = 2;
    auto kind_b = valid;
    kind_b[1] = 0x42;
    auto base_above = valid;  // step 4 over base step 5
    base_above[10] = 5;
    auto kind_c = valid;  // a valid key of kind C: refused before anything else is looked at
    kind_c[1] = weather::KEY_KIND_C;
    auto kind_c_outside = key(9, 9, 4);
    kind_c_outside[1] = weather::KEY_KIND_C;
    auto bad_check = valid;
    bad_check[14] ^= 0xFF;
    auto bad_block = valid;
    // Cut, not resized: inlined among a batch's files, g++ takes the growing branch for an overflow.
    bad_block.erase(bad_block.end() - 3, bad_block.end());
    const auto delta = weather::make_step_key(0, 0, 5, cells_of(3), weather::KeyBase{4, nullptr}).bytes();
    auto ahead_and_corrupt = key(0, 0, 13);  // placement is checked before the block is decoded
    ahead_and_corrupt[14] ^= 0xFF;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t now;
        std::optional<BlobRefusal> want;
    };
    const Case cases[] = {
        {"17 bytes", short_key, 10, BlobRefusal::Codec},
        {"version 2", version2, 10, BlobRefusal::Codec},
        {"kind B", kind_b, 10, BlobRefusal::Codec},
        {"base above step", base_above, 10, BlobRefusal::Codec},
        {"kind C", kind_c, 10, BlobRefusal::Format},
        {"kind C outside", kind_c_outside, 10, BlobRefusal::Format},
        {"checksum", bad_check, 10, BlobRefusal::Check},
        {"short block", bad_block, 10, BlobRefusal::Codec},
        {"delta without base", delta, 10, BlobRefusal::Codec},
        {"window corner (2, 1)", key(2, 1, 4), 10, std::nullopt},
        {"x 3 from window", key(3, 0, 4), 10, BlobRefusal::Window},
        {"z 3 from window", key(0, -4, 4), 10, BlobRefusal::Window},
        {"two ahead", key(0, 0, 12), 10, std::nullopt},
        {"three ahead", key(0, 0, 13), 10, BlobRefusal::Ahead},
        {"ahead and corrupt", ahead_and_corrupt, 10, BlobRefusal::Ahead},
        {"now near the top", key(0, 0, UINT32_MAX), UINT32_MAX - 1, std::nullopt},
    };
    for (const Case& c : cases) {
        WeatherView v = windowed();
        const auto got = v.apply_blob(c.bytes, c.now);
        EXPECT_EQ(got ? std::optional(got->first) : std::nullopt, c.want) << c.name << ": " << (got ? got->second : "");
        EXPECT_EQ(v.tiles.empty(), c.want.has_value()) << c.name << ": a refusal keeps nothing";
    }
    WeatherView none;  // no window yet
    EXPECT_EQ(none.apply_blob(valid, 10)->first, BlobRefusal::Window);
}

TEST(WeatherIntake, KeepsStepsInOrderAndAtMostFour) {
    WeatherView v = windowed();
    ASSERT_EQ(v.apply_blob(key(0, 0, 4, 7), 10), std::nullopt);
    ASSERT_EQ(v.tiles.size(), 1u);
    ASSERT_EQ(v.tiles[0].steps.size(), 1u);
    EXPECT_EQ(v.tiles[0].steps[0].cells, cells_of(7));
    // A step already held is accepted without a change, even when its block would not decode.
    auto held_corrupt = key(0, 0, 4, 9);
    held_corrupt[14] ^= 0xFF;
    EXPECT_EQ(v.apply_blob(held_corrupt, 10), std::nullopt);
    EXPECT_EQ(v.tiles[0].steps.size(), 1u);
    EXPECT_EQ(v.tiles[0].steps[0].cells, cells_of(7));
    // A delta against the held step decodes against it.
    const weather::Cells base = cells_of(7);
    const auto delta = weather::make_step_key(0, 0, 5, cells_of(2), weather::KeyBase{4, &base}).bytes();
    ASSERT_EQ(v.apply_blob(delta, 10), std::nullopt);
    EXPECT_EQ(v.tiles[0].steps.back().cells, cells_of(2));
    EXPECT_EQ(v.apply_blob(key(0, 0, 3), 10)->first, BlobRefusal::Order);
    for (std::uint32_t s = 6; s <= 8; ++s) ASSERT_EQ(v.apply_blob(key(0, 0, s), 10), std::nullopt) << s;
    ASSERT_EQ(v.tiles[0].steps.size(), 4u);
    EXPECT_EQ(v.tiles[0].steps.front().step, 5u);  // the fifth dropped the oldest
}

// A delta that reaches a full tile, its base the record it drops or one it keeps.
TEST(WeatherIntake, DeltaIntoAFullTileDecodesAgainstItsBase) {
    const auto varied = [](std::uint8_t salt) {
        weather::Cells c{};
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>((i * 13 + salt) % 241);
        return c;
    };
    for (const std::uint32_t base_step : {4u, 6u}) {
        WeatherView v = windowed();
        for (std::uint32_t s = 4; s <= 7; ++s)
            ASSERT_EQ(v.apply_blob(weather::make_step_key(0, 0, s, varied(static_cast<std::uint8_t>(s))).bytes(), 10),
                      std::nullopt);
        const weather::Cells base = varied(static_cast<std::uint8_t>(base_step));
        const auto delta = weather::make_step_key(0, 0, 8, varied(8), weather::KeyBase{base_step, &base}).bytes();
        ASSERT_EQ(v.apply_blob(delta, 10), std::nullopt) << base_step;
        const auto& steps = v.tiles.at(0).steps;
        ASSERT_EQ(steps.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(steps[i].step, 5 + i) << base_step;
            EXPECT_EQ(steps[i].cells, varied(static_cast<std::uint8_t>(5 + i))) << base_step << " step " << 5 + i;
        }
    }
}

// Past many fifth steps, full and delta keys alike, the tile holds its last four in arrival order,
// and so does a copy of the view taken part way.
TEST(WeatherIntake, KeepsArrivalOrderThroughManyDrops) {
    const auto varied = [](std::uint32_t salt) {
        weather::Cells c{};
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>((i * 11 + salt * 7) % 239);
        return c;
    };
    const auto step_key = [&](std::uint32_t s) {
        if (s % 2 == 0) return weather::make_step_key(0, 0, s, varied(s)).bytes();
        const weather::Cells base = varied(s - 1);  // odd steps: a delta against the step before
        return weather::make_step_key(0, 0, s, varied(s), weather::KeyBase{s - 1, &base}).bytes();
    };
    const auto holds = [&](const WeatherView& v, std::uint32_t newest, const char* which) {
        const auto& steps = v.tiles.at(0).steps;
        const std::uint32_t oldest = newest < 7 ? 4 : newest - 3;
        ASSERT_EQ(steps.size(), newest - oldest + 1) << which << " at " << newest;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].step, oldest + i) << which << " at " << newest;
            EXPECT_EQ(steps[i].cells, varied(oldest + static_cast<std::uint32_t>(i))) << which << " at " << newest;
        }
    };
    WeatherView v = windowed();
    std::optional<WeatherView> copy;
    for (std::uint32_t s = 4; s <= 16; ++s) {
        ASSERT_EQ(v.apply_blob(step_key(s), s), std::nullopt) << s;
        holds(v, s, "view");
        if (s == 5) copy = v;
        if (copy) {
            if (s > 5) {
                ASSERT_EQ(copy->apply_blob(step_key(s), s), std::nullopt) << s;
            }
            holds(*copy, s, "copy");
        }
    }
}

}  // namespace

// A storm list is taken whole or not at all: one storm in a phase no living storm has (the
// thunder bit aside) refuses it, and the view keeps the lists it held.
TEST(WeatherIntake, RefusesAStormListWithAPhaseNoStormHas) {
    const auto list = [](std::uint32_t step, std::uint8_t phase) {
        game::protocol::weather::Arrays m;
        m.j = step;
        m.k = m.l = 100 * step;
        m.m = 1920ull * step;
        weather::PackedStorm calm;
        calm.id = 3;
        calm.radius = 50;
        weather::PackedStorm odd = calm;
        odd.id = 9;
        odd.phase = phase;
        m.arrays = {weather::encode_packed_storm(calm), weather::encode_packed_storm(odd)};
        return m;
    };
    const struct {
        std::uint8_t phase;
        bool taken;
    } cases[] = {{0, true}, {1, true}, {2, true}, {4, true}, {5, true}, {6, true},
                 {3, false}, {7, false}, {8, false}, {9, false}, {0x81, false}, {255, false}};
    for (const auto& c : cases) {
        WeatherView v;
        ASSERT_TRUE(v.apply_storms(list(10, 1)));
        EXPECT_EQ(v.apply_storms(list(11, c.phase)), c.taken) << int{c.phase};
        ASSERT_EQ(v.storms.size(), c.taken ? 2u : 1u) << int{c.phase};
        EXPECT_EQ(v.storms.back().step, c.taken ? 11u : 10u) << int{c.phase};
        // A refused list does not replace the held list of its step either.
        EXPECT_EQ(v.apply_storms(list(10, c.phase)), c.taken) << int{c.phase};
        EXPECT_EQ(v.storms.front().storms.back().phase, c.taken ? c.phase : 1) << int{c.phase};
    }
}

}  // namespace game_weather_intake_test
