// Rain at a position from the mirrored weather: the storm footprint's core and edge, its
// weaker kind, its motion over a step, the blend towards the next step and the empty view.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>

#include "game/mirror/weather_rain.hpp"

namespace game::mirror::weather_rain_test {
namespace {

weather::PackedStorm storm(std::uint16_t id, std::int32_t x, std::int32_t z, std::uint8_t radius, std::uint8_t strength,
                           std::uint8_t kind = 0, std::int8_t vx = 0) {
    weather::PackedStorm s;
    s.id = id;
    s.x = x;
    s.z = z;
    s.radius = radius;
    s.strength = strength;
    s.phase = kind;
    s.vx = vx;
    return s;
}

WeatherView view_with(std::uint32_t step, std::vector<weather::PackedStorm> now, std::vector<weather::PackedStorm> next = {}) {
    WeatherView v;
    v.storms.push_back(ReceivedStorms{step, std::move(now)});
    if (!next.empty()) v.storms.push_back(ReceivedStorms{step + 1, std::move(next)});
    return v;
}

TEST(RainAtView, StormFootprintsOverCellsWithoutData) {
    const std::uint64_t tick = 10 * 1920;  // the start of step 10
    struct Case {
        const char* what;
        weather::PackedStorm s;
        float x, z;
        float rain;
    };
    const Case cases[] = {
        {"core", storm(1, 0, 0, 10, 255), 0.0f, 0.0f, 40.0f},
        {"weaker kind", storm(1, 0, 0, 10, 255, 2), 0.0f, 0.0f, 20.0f},
        {"thunder flag, same rain", storm(1, 0, 0, 10, 255, 4), 0.0f, 0.0f, 40.0f},
        {"150 of 160 m", storm(1, 0, 0, 10, 255), 150.0f, 0.0f, 40.0f * 0.15625f},
        {"outside the radius", storm(1, 0, 0, 10, 255), 161.0f, 0.0f, 0.0f},
        {"a kind that takes no part", storm(1, 0, 0, 10, 255, 3), 0.0f, 0.0f, 0.0f},
        {"no radius", storm(1, 0, 0, 0, 255), 0.0f, 0.0f, 0.0f},
        {"far centre", storm(1, 900'000'000, -900'000'000, 10, 255), 900'000'000.0f, -900'000'000.0f, 40.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(rain_at_view(view_with(10, {c.s}), tick, c.x, c.z), c.rain, 1e-4f) << c.what;
    // No frames at all, or none of this step: no cover, no rain.
    EXPECT_EQ(rain_at_view(WeatherView{}, tick, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(rain_at_view(view_with(9, {storm(1, 0, 0, 10, 255)}), tick, 0.0f, 0.0f), 0.0f);
}

TEST(RainAtView, ACellCentreReadsThatCellAlone) {
    // Cell (2, 3) rains under thick cloud; its neighbours are clear. Its centre is at (2500, 3500).
    weather::W wet;
    wet.cover = 1.0f;
    wet.tau = 400.0f;
    wet.rain = 12.0f;
    weather::PackedTile tile;
    const auto code = weather::pack_w(wet);
    std::copy(code.begin(), code.end(), tile.cells.begin() + weather::cell_index(2, 3) * weather::CELL_BYTES);
    const auto clear = weather::pack_w(weather::W{});
    for (const auto& [cx, cz] : {std::pair{3, 3}, {2, 4}, {3, 4}, {1, 3}, {2, 2}})
        std::copy(clear.begin(), clear.end(), tile.cells.begin() + weather::cell_index(cx, cz) * weather::CELL_BYTES);
    tile.step = 10;
    WeatherView view;
    view.push_tile_step(0, 0, tile);
    const float own = weather::unpack_w(std::span<const std::uint8_t, weather::CELL_BYTES>(code)).rain;
    ASSERT_GT(own, 5.0f);
    EXPECT_NEAR(rain_at_view(view, 10 * 1920, 2500.0f, 3500.0f), own, 1e-4f);
    // Half a cell towards a clear neighbour the cover falls to 0.5: below the gate.
    EXPECT_EQ(rain_at_view(view, 10 * 1920, 3000.0f, 3500.0f), 0.0f);
}

TEST(RainAtView, StormsMoveThroughTheStepAndBlendTowardsTheNext) {
    // 4 units of 0.25 m/s: 1 m/s, so 29.98 m at the step's last tick.
    const std::uint64_t last = 10 * 1920 + 1919;
    const WeatherView moving = view_with(10, {storm(1, 0, 0, 10, 255, 0, 4)});
    EXPECT_NEAR(rain_at_view(moving, last, 29.984375f, 0.0f), 40.0f, 1e-3f);
    EXPECT_NEAR(rain_at_view(moving, last, 29.984375f - 150.0f, 0.0f), 40.0f * 0.15625f, 1e-3f);
    EXPECT_EQ(rain_at_view(moving, last, -150.0f, 0.0f), 0.0f);  // where the edge stood at the step's start
    // Halfway through the step, half of the way to the next step's strength 0 (6 mm/h).
    const WeatherView fading = view_with(10, {storm(1, 0, 0, 10, 255)}, {storm(1, 0, 0, 10, 0)});
    EXPECT_NEAR(rain_at_view(fading, 10 * 1920 + 960, 0.0f, 0.0f), 0.5f * 40.0f + 0.5f * 6.0f, 1e-3f);
    // A storm gone in the next step keeps its own values until the step ends.
    const WeatherView gone = view_with(10, {storm(1, 0, 0, 10, 255)}, {storm(2, 5000, 0, 10, 0)});
    EXPECT_NEAR(rain_at_view(gone, last, 0.0f, 0.0f), 40.0f, 1e-3f);
}

}  // namespace
}  // namespace game::mirror::weather_rain_test
